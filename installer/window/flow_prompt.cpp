#include "installer/window/flow_prompt.h"

#include "base/text_conversion.h"
#include "installer/flow_log.h"
#include "installer/flow_test_hooks.h"
#include "log/log.h"
#include "ui/prompt_dialog.h"

namespace {

FlowTestHooks* g_hooks = nullptr;

}  // namespace

void SetFlowTestHooks(FlowTestHooks* hooks) { g_hooks = hooks; }
FlowTestHooks* GetFlowTestHooks() { return g_hooks; }

int ShowFlowPrompt(int kind, const std::wstring& text, HWND owner) {
  SIMLOG_DEBUG(kFlowLogSource, "prompt kind %d:%s", kind, WideToAnsi(text).c_str());
  int answer = 0;
  if (g_hooks && g_hooks->AnswerPrompt(kind, text, &answer)) return answer;
  return ShowPrompt(kind, text, owner);
}
