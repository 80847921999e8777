/*
 * Sends every flow prompt either to an installed test hook that answers it or to the skinned modal
 * dialog, and reduces the answer to yes or no.
 */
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

bool ShowFlowPrompt(const FlowPrompt& prompt, HWND owner) {
  const int kind = static_cast<int>(prompt.kind);
  SIMLOG_DEBUG(kFlowLogSource, "prompt kind %d:%s", kind, WideToAnsi(prompt.text).c_str());
  int answer = 0;
  // A hook that returns false leaves the prompt to the real dialog.
  if (g_hooks && g_hooks->AnswerPrompt(kind, prompt.text, &answer)) return answer != 0;
  return ShowPrompt(kind, prompt.text, owner, prompt.closeAfterMs, prompt.unansweredYes ? 1 : 0) != 0;
}
