/*
 * Keeps the current prompt presenter and exit reporter as plain global pointers without locking.
 * Each getter falls back to a logging default while its pointer is null, so callers never check
 * for null. The setters store the pointer as given, so the object must outlive its use.
 */
#include "system/install_prompts.h"

#include "base/text_conversion.h"
#include "log/log.h"

namespace {

const char kLogSource[] = "system\\install_prompts.cpp";

class LoggingPresenter : public IPromptPresenter {
 public:
  int ShowPrompt(const std::wstring& key, const std::wstring& text, int kind) override {
    SIMLOG_ALWAYS(kLogSource, "prompt %s (kind %d): %s", WideToAnsi(key).c_str(), kind,
                  WideToAnsi(text).c_str());
    // Zero is a refusal to callers, so with the default every question counts as declined.
    return 0;
  }
  void CloseMainWindow() override { SIMLOG_ALWAYS(kLogSource, "main window close requested"); }
};

class LoggingReporter : public IExitEventReporter {
 public:
  void ReportExitEvent(const std::string& reason) override {
    SIMLOG_ALWAYS(kLogSource, "exit event:%s", reason.c_str());
  }
};

LoggingPresenter g_default_presenter;
LoggingReporter g_default_reporter;
// Not owned here; passing null to a setter brings the default back.
IPromptPresenter* g_presenter = nullptr;
IExitEventReporter* g_reporter = nullptr;

}  // namespace

IPromptPresenter* PromptPresenter() { return g_presenter ? g_presenter : &g_default_presenter; }
void SetPromptPresenter(IPromptPresenter* presenter) { g_presenter = presenter; }
IExitEventReporter* ExitEventReporter() { return g_reporter ? g_reporter : &g_default_reporter; }
void SetExitEventReporter(IExitEventReporter* reporter) { g_reporter = reporter; }
