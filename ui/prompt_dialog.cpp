/*
 * A skinned modal prompt. ShowPrompt sets the kind, creates the window from the language's prompt
 * layout, optionally arms a self-close timer, sets the message and runs the dialog modally.
 * OnControlsCreated binds each known button id to Finish with 0 or 1 (or to the help link), then
 * hides the controls its kind's row of kHidden lists. Finish stores the result and only posts
 * WM_CLOSE, so the window closes after the click handler returns.
 */
#include "ui/prompt_dialog.h"
#include <functional>
#include "app/global.h"
#include "ui/button_ctl.h"
#include "ui/layout_names.h"

namespace {

// Identifies this dialog's own timer; any other id goes on to CTransWindow::OnTimer.
const UINT_PTR kUnansweredTimer = 0x5EC;

// Controls each kind hides (ids missing from a layout are skipped).
const wchar_t* const kHidden[4][8] = {
    {L"id_btn_quit", L"id_btn_faq", L"id_static_tip2", L"id_btn_goon", L"id_btn_backup", L"id_btn_reboot",
     L"id_btn_later", nullptr},
    {L"id_btn_ok", L"id_btn_cancal", L"id_static_tip1", L"id_btn_close", L"id_btn_goon", L"id_btn_backup",
     L"id_btn_reboot", L"id_btn_later"},
    {L"id_btn_quit", L"id_btn_faq", L"id_static_tip1", L"id_btn_ok", L"id_btn_cancal", L"id_btn_reboot",
     L"id_btn_later", nullptr},
    {L"id_btn_ok", L"id_btn_cancal", L"id_static_tip1", L"id_btn_close", L"id_btn_goon", L"id_btn_backup",
     L"id_btn_quit", L"id_btn_faq"},
};

}  // namespace

CUIUpDate::CUIUpDate() = default;
CUIUpDate::~CUIUpDate() = default;

bool CUIUpDate::Create(HWND parent) { return CTransWindow::Create(parent, PromptDialogLayoutName(Global().languageCode)); }

void CUIUpDate::SetMessage(const std::wstring& text) {
  if (CBaseElementCtl* c = FindControl(L"id_static_tip2")) {
    c->SetTitle(text);
    c->Invalidate(true);
  }
}

void CUIUpDate::SetMessageFirst(const std::wstring& text) {
  if (CBaseElementCtl* c = FindControl(L"id_static_tip1")) {
    c->SetTitle(text);
    c->Invalidate(true);
  }
}

void CUIUpDate::Finish(int value) {
  // The result is stored before the close is posted, so it is in place by the time the dialog
  // ends.
  result = value;
  if (m_hWnd) PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

void CUIUpDate::OnControlsCreated() {
  struct Action {
    const wchar_t* id;
    std::function<void()> run;
  };
  const Action actions[] = {
      {L"id_btn_close", [this] { Finish(0); }},
      {L"id_btn_ok", [this] { Finish(1); }},
      {L"id_btn_cancal", [this] { Finish(0); }},
      {L"id_btn_quit", [this] { Finish(1); }},
      // The help page opens in the browser; the dialog stays.
      {L"id_btn_faq", [] { OpenLinkAddress(Global().prompts.Get(L"FAQUrl")); }},
      {L"id_btn_goon", [this] { Finish(1); }},
      {L"id_btn_backup", [] {}},
      {L"id_btn_later", [this] { Finish(0); }},
      {L"id_btn_reboot", [this] { Finish(1); }},
  };
  for (const Action& a : actions) {
    CBaseElementCtl* c = FindControl(a.id);
    if (!c) continue;
    // A copy is captured because `actions` is local and is gone once this method returns.
    std::function<void()> run = a.run;
    c->SetOnClick(HandlerRecord(std::function<int()>([run] {
      run();
      return 0;
    })));
  }
  // A kind outside 0 to 3 hides nothing, though the buttons are still bound.
  if (kind < 0 || kind > 3) return;
  for (const wchar_t* id : kHidden[kind])
    if (id)
      if (CBaseElementCtl* c = FindControl(id)) c->SetVisible(false);
}

void CUIUpDate::CloseUnansweredAfter(int ms, int answer) {
  unansweredAnswer_ = answer;
  // With no window or ms of 0 or less no timer starts, but the answer is still recorded.
  if (m_hWnd && ms > 0) SetTimer(m_hWnd, kUnansweredTimer, static_cast<UINT>(ms), nullptr);
}

LRESULT CUIUpDate::OnTimer(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  if (wParam != kUnansweredTimer) return CTransWindow::OnTimer(msg, wParam, lParam, handled);
  // Killed first, so the timer finishes the dialog only once.
  KillTimer(m_hWnd, kUnansweredTimer);
  Finish(unansweredAnswer_);
  handled = TRUE;
  return 0;
}

int ShowPrompt(int kind, const std::wstring& text, HWND owner, int close_after_ms, int unanswered) {
  CUIUpDate dialog;
  // The kind is set before the window is created, so it is in place when the controls are bound
  // and hidden.
  dialog.kind = kind;
  // A dialog that cannot be created answers 0, the negative choice.
  if (!dialog.Create(owner)) return 0;
  if (close_after_ms > 0) dialog.CloseUnansweredAfter(close_after_ms, unanswered);
  if (!text.empty()) {
    // A question shows its text in id_static_tip1; the other kinds use id_static_tip2, the text
    // their kHidden rows leave visible.
    if (kind == kPromptQuestion)
      dialog.SetMessageFirst(text);
    else
      dialog.SetMessage(text);
  }
  return dialog.DoModal();
}

int ShowPromptByKey(int kind, const std::wstring& key, HWND owner) {
  return ShowPrompt(kind, Global().prompts.Get(key), owner);
}
