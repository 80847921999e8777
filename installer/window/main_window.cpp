/*
 * Implements the installer's main window as the install flow's observer and trace. It binds the
 * layout's controls to flow calls, turns flow states into rows of the view table, and shows the
 * progress bar and download figures. It also runs the shake, taskbar and banner carousel effects.
 * User actions go to CInstallFlow, which decides; the window mirrors its state and reports named
 * events to any test hooks. Delayed self-calls go through weak pointers, which the destructor
 * invalidates before detaching from the flow.
 */
#include "installer/window/main_window.h"

#include "app/global.h"
#include "base/closure.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "base/time.h"
#include "installer/window/flow_prompt.h"
#include "installer/flow_test_hooks.h"
#include "installer/window/folder_browser.h"
#include "installer/window/screen_reader_names.h"
#include "system/sys_info.h"
#include "ui/button_ctl.h"
#include "ui/gdi_resource.h"
#include "ui/static_ctl.h"
#include "ui/ui_messages.h"

namespace {

const UINT kShakeIntervalMs = 45;

}  // namespace

void RegisterInstallFlow(CInstallFlow* flow, const RunSettings& settings) {
  // The utility window creates the main window later through this factory; the lambda captures the
  // flow pointer and its own copy of the settings.
  CUtilityWindow::Get().SetMainWindowFactory(
      [flow, settings]() -> IMainWindowHost* { return new CWebGameWindowEx(flow, settings); });
}

// ---- construction -------------------------------------------------------------

CWebGameWindowEx::CWebGameWindowEx(CInstallFlow* flow, const RunSettings& settings)
    : flow_(flow), settings_(settings), taskbar_(&taskbarButton_, [this] { return InFront(); }) {
  flow_->SetObserver(this);
  flow_->SetTrace(this);
}

CWebGameWindowEx::~CWebGameWindowEx() {
  // Invalidated first, so posted CarouselStep calls that arrive later do nothing.
  weakOwner_.Invalidate();
  // Detaching keeps the flow from calling into a destroyed window.
  flow_->SetObserver(nullptr);
  flow_->SetTrace(nullptr);
}

bool CWebGameWindowEx::CreateMainWindow(const std::wstring& layoutName) {
  // Layered drawing needs true colour; the base decides by the depth it finds.
  EnsureTrueColorDisplay();
  return Create(nullptr, layoutName) != nullptr;
}

void CWebGameWindowEx::OnEditPopupClosed(HWND) {
  // Posted so the check runs from the message loop, and only while the user is still choosing.
  if (m_hWnd && flow_->state() == FlowState::kChoosing) PostMessageW(m_hWnd, UIM_CHECKPATH, 1, 0);
}

void CWebGameWindowEx::OnAnotherInstance() {
  if (!m_hWnd) return;
  if (IsIconic(m_hWnd)) ShowWindow(m_hWnd, SW_RESTORE);
  ShowWindow(m_hWnd, SW_SHOW);
  OnFlowEvent("restored");
}

void CWebGameWindowEx::OnControlsCreated() {
  const RunSettings& g = settings_;
  auto bind = [this](const wchar_t* id, std::function<int()> handler) {
    if (CBaseElementCtl* c = Control(id)) c->SetOnClick(HandlerRecord(std::move(handler)));
  };
  bind(L"id_close", [this] {
    flow_->RequestClose(CloseSource::kCloseButton);
    return 0;
  });
  bind(L"id_btn_min", [this] { return OnMinimizeClick(); });
  if (CBaseElementCtl* version = Control(L"id_static_version")) {
    // A configured main title replaces the version text, and the control is widened to 340 to hold
    // it; otherwise the player version is appended to the layout's text.
    if (!g.mainTitle.empty()) {
      version->SetTitle(g.mainTitle);
      RECT r = version->GetRect();
      version->SetPosSize(r.left, r.top, 340, r.bottom - r.top);
    } else {
      version->SetTitle(version->GetTitle() + AnsiToWide(g.product.playerVersion));
    }
    version->SetVisible(true);
  }
  Show(L"id_panel_main", true);
  Enable(L"id_install", false);
  bind(L"id_install", [this] { return OnInstallClick(); });
  // The keep-data box starts checked but hidden, and the main view's row keeps it hidden.
  SetChecked(L"id_checkbox_savedata", true);
  Show(L"id_checkbox_savedata", false);
  SetChecked(L"id_checkbox", true);
  bind(L"id_checkbox", [this] { return OnLicenceBox(L"id_checkbox", L"id_install"); });
  bind(L"id_userinstall", [this] { return OnOpenCustomPanel(); });
  bind(L"id_btn_arrowdown", [this] { return OnOpenCustomPanel(); });
  Show(L"id_panel_userdef", false);
  // No installation starts before the environment checks have passed.
  Enable(L"id_install_custom", false);
  bind(L"id_install_custom", [this] { return OnInstallClick(); });
  SetChecked(L"id_checkbox_custom", true);
  bind(L"id_checkbox_custom", [this] { return OnLicenceBox(L"id_checkbox_custom", L"id_install_custom"); });
  bind(L"id_userfold", [this] { return OnFoldCustomPanel(); });
  bind(L"id_btn_arrowup", [this] { return OnFoldCustomPanel(); });
  bind(L"id_btn_installdir", [this] { return OnBrowse(); });
  SetChecked(L"id_checkbox_shortcut", true);
  SetChecked(L"id_checkbox_easymenu", true);
  SetChecked(L"id_checkbox_autorun", false);
  SetText(L"id_edit_installpath", flow_->installFolder());
  Show(L"id_static_patherror", false);
  Show(L"id_panel_download", false);
  // The download texts start hidden; ShowDownloadFigures shows each one once it has something to
  // say.
  for (const wchar_t* id : {L"id_static_downing", L"id_static_installing", L"id_static_downing_size",
                            L"id_static_tryshutdown", L"id_static_downing_speed", L"id_static_downing_time"})
    Show(id, false);
  Show(L"id_panel_complete", false);
  bind(L"id_btn_usenow", [this] {
    flow_->StartPlayer();
    return 0;
  });
  PrepareScreenReaderNames(*this);
  NameProgressBar(*this, g.prompts, false);
  // Only the window itself; the shell's list is made when the button exists.
  taskbarButton_.Attach(m_hWnd, taskbarButtonCreatedMessage);
  OnFlowEvent("created");
}

void CWebGameWindowEx::OnAppeared() {
  bool trueColor = Is32BitDisplay();
  // A test hook may override the display depth the flow is told about.
  if (FlowTestHooks* hooks = GetFlowTestHooks()) trueColor = hooks->DisplayIsTrueColor(trueColor);
  flow_->OnWindowShown(trueColor);
}

void CWebGameWindowEx::OnCloseCleanup() {
  // The shake timer is killed after the flow stops, so no shake tick runs while the window goes.
  CUtilityWindow::Get().Retire();
  flow_->Stop();
  KillTimer(m_hWnd, kShakeTimer);
  OnFlowEvent("closing");
}

// ---- control helpers ------------------------------------------------------------

void CWebGameWindowEx::Show(const wchar_t* id, bool on) {
  if (CBaseElementCtl* c = Control(id)) c->SetVisible(on);
}

void CWebGameWindowEx::Enable(const wchar_t* id, bool on) {
  CBaseElementCtl* c = Control(id);
  if (!c) return;
  c->SetEnabled(on);
  // Check boxes are kept out of SetButtonEnabled even when they are also buttons; every control is
  // still marked enabled or disabled and repainted.
  if (CButtonCtl* button = dynamic_cast<CButtonCtl*>(c)) {
    if (!dynamic_cast<CCheckBoxCtl*>(c)) button->SetButtonEnabled(on);
  }
  c->Invalidate(true);
}

bool CWebGameWindowEx::IsChecked(const wchar_t* id) {
  CCheckBoxCtl* box = dynamic_cast<CCheckBoxCtl*>(Control(id));
  // False for a missing control or for one that is not a check box.
  return box && box->IsChecked();
}

void CWebGameWindowEx::SetChecked(const wchar_t* id, bool on) {
  if (CCheckBoxCtl* box = dynamic_cast<CCheckBoxCtl*>(Control(id))) {
    box->SetChecked(on);
    box->Invalidate(true);
  }
}

void CWebGameWindowEx::SetText(const wchar_t* id, const std::wstring& text) {
  if (CBaseElementCtl* c = Control(id)) {
    c->SetTitle(text);
    c->Invalidate(true);
  }
}

void CWebGameWindowEx::Redraw() {
  if (m_hWnd) PostMessageW(m_hWnd, UIM_REDRAW, 0, 100);
}

void CWebGameWindowEx::SizeWindow(int w, int h) {
  if (!m_hWnd) return;
  // Sizes are in layout units and converted with ToDevice; the position and z-order stay.
  SetWindowPos(m_hWnd, nullptr, 0, 0, ToDevice(w), ToDevice(h), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Redraw();
}

float CWebGameWindowEx::progressValue() const {
  CProgressCtl* bar =
      dynamic_cast<CProgressCtl*>(const_cast<CWebGameWindowEx*>(this)->FindControl(L"id_progress_download"));
  return bar ? bar->GetProgress() : 0.0f;
}

void CWebGameWindowEx::ApplyView(FlowView view) {
  const FlowViewShape& shape = FlowViewOf(view);
  for (const FlowViewRow& row : shape.rows) {
    // A zeroed row ends the list.
    if (!row.id) break;
    // A value of -1 leaves that property as it is.
    if (row.visible >= 0) Show(row.id, row.visible != 0);
    if (row.enabled >= 0) Enable(row.id, row.enabled != 0);
  }
  // A positive height also sets the width back to kWindowWidth.
  if (shape.height > 0) SizeWindow(kWindowWidth, shape.height);
}

void CWebGameWindowEx::PostSelf(void (CWebGameWindowEx::*method)(), int64_t delay_ms) {
  // The weak pointer drops the call if the window is destroyed before it runs.
  base::PostToThread(base::THREAD_UI, base::MakeMethodClosure(weakOwner_.NewWeakPtr(this), method), delay_ms * 1000);
}

// ---- the flow's view ------------------------------------------------------------------

void CWebGameWindowEx::OnFlowState(FlowState state) {
  // The taskbar button follows every state, including those this switch ignores.
  taskbar_.OnState(state);
  switch (state) {
    case FlowState::kChoosing:
      ShowChoosing();
      break;
    case FlowState::kDownloading:
      // Clearing the flag stops later install clicks and path checks from treating the custom
      // panel as open.
      customPanelOpen_ = false;
      ApplyView(kViewDownloading);
      SetBar(0.0f);
      // The carousel runs only with the rotational switch on, and its first step comes one second
      // later.
      if (settings_.switches.rotational) {
        carousel_.Start();
        PostSelf(&CWebGameWindowEx::CarouselStep, 1000);
      }
      break;
    case FlowState::kExtracting:
      ApplyView(kViewInstalling);
      NameProgressBar(*this, settings_.prompts, true);
      break;
    case FlowState::kComplete:
      ShowComplete();
      break;
    default:
      break;
  }
}

void CWebGameWindowEx::ShowChoosing() {
  const std::wstring& previous = flow_->previousFolder();
  // An earlier installation turns the main button into Repair, hides both ways to open the custom
  // panel and shows the flow's folder.
  if (!previous.empty()) {
    Show(L"id_userinstall", false);
    Show(L"id_btn_arrowdown", false);
    SetText(L"id_install", settings_.prompts.Get(L"Repair"));
    SetText(L"id_edit_installpath", flow_->installFolder());
  }
  // Each install button follows its own licence box.
  Enable(L"id_install", IsChecked(L"id_checkbox"));
  Enable(L"id_install_custom", IsChecked(L"id_checkbox_custom"));
  // A refused "-installpath:" is shown where the user can choose another.
  const std::wstring refused = flow_->refusedFolder();
  if (!refused.empty()) {
    // Opening the custom view here makes the later install click carry the custom-panel flag.
    ApplyView(kViewCustom);
    customPanelOpen_ = true;
    SetText(L"id_edit_installpath", refused);
    ValidateInstallPathText(refused);
  }
}

void CWebGameWindowEx::ShowComplete() {
  ApplyView(kViewComplete);
  if (CBaseElementCtl* start = Control(L"id_btn_usenow")) {
    RECT r = start->GetRect();
    // A layout that puts the start button at or beyond the left edge gets it centred: a 200-wide
    // button lands at 226.
    if (r.left <= 0) {
      int w = r.right - r.left;
      start->SetPosSize((kWindowWidth - w) / 2, r.top, w, r.bottom - r.top);
    }
  }
  if (IsIconic(m_hWnd)) ShowWindow(m_hWnd, SW_RESTORE);
  // Made topmost and returned to the main height, so the completion is in sight even after the
  // taller custom view.
  SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, ToDevice(kWindowWidth), ToDevice(kWindowHeight), SWP_NOMOVE | SWP_SHOWWINDOW);
  Redraw();
}

void CWebGameWindowEx::OnFlowProgress(const FlowProgress& progress) {
  taskbar_.OnProgress(progress);
  if (progress.download && progress.startedOver) {
    // The figures measure from here: the first report already gives a speed
    // (bytes an earlier run fetched do not count toward it).
    figures_.Start(progress.total, base::Now() / 1000, uint64_t(double(progress.fraction) * double(progress.total)));
    // A negative bar value leaves the bar as it is.
    if (progress.bar >= 0.0f) SetBar(progress.bar);
    return;
  }
  SetBar(progress.bar);
  // Only download progress feeds the figures; other progress moves just the bar.
  if (progress.download) ShowDownloadFigures(progress.fraction, progress.total, progress.waiting);
}

void CWebGameWindowEx::ShowDownloadFigures(float fraction, uint64_t total, bool waiting) {
  const int64_t now = base::Now() / 1000;
  // A download that never reported a restart still gets a starting point here.
  if (!figures_.Started()) figures_.Start(total, now);
  figures_.SetTotal(total);
  // The received count is derived from the fraction: 0.25 of 400,000,000 bytes gives 100,000,000.
  figures_.Update(uint64_t(double(fraction) * double(total)), now);
  DownloadWords words = DownloadWords::FromPrompts(settings_.prompts);
  const std::pair<const wchar_t*, std::wstring> texts[] = {
      {L"id_static_downing_size", figures_.SizeText()},
      {L"id_static_downing_speed", waiting ? words.waiting : figures_.SpeedText(words)},
      {L"id_static_downing_time", waiting ? std::wstring() : figures_.RemainingText(words)},
  };
  int shown = 0;
  for (int i = 0; i < 3; ++i) {
    // A text shows only in the downloading stage and only when it is not empty; it is set either
    // way.
    bool on = flow_->stage() == FlowStage::kDownloading && !texts[i].second.empty();
    SetText(texts[i].first, texts[i].second);
    Show(texts[i].first, on);
    // Bit i marks text i as shown, so size and speed alone give 3; the event fires only when this
    // mask changes.
    shown |= on ? 1 << i : 0;
  }
  NameDownloadFigures(*this);
  if (shown != figuresShown_) {
    figuresShown_ = shown;
    OnFlowEvent("figures");
  }
}

void CWebGameWindowEx::SetBar(float value) {
  if (CProgressCtl* bar = dynamic_cast<CProgressCtl*>(Control(L"id_progress_download"))) {
    bar->SetProgress(value);
    bar->Invalidate(true);
  }
}

void CWebGameWindowEx::AskUser(const FlowPrompt& prompt, std::function<void(bool)> answer) {
  // The taskbar is told whether the prompt is fatal before the modal dialog blocks this thread.
  taskbar_.OnPromptOpens(prompt.fatal);
  const bool yes = ShowFlowPrompt(prompt, m_hWnd);
  // The callback runs on this thread after the dialog has closed, and only if one was given.
  if (answer) answer(yes);
}

void CWebGameWindowEx::OnFlowEnded(FlowEnd end) {
  taskbar_.OnEnded();
  // A start made from now on waits for this process's end instead of
  // handing over to a window that is going.
  CUtilityWindow::Get().Retire();
  if (!m_hWnd) return;
  // kHideAndClose hides the window at once; every end then closes through WM_CLOSE.
  if (end == FlowEnd::kHideAndClose) ShowWindow(m_hWnd, SW_HIDE);
  PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
}

void CWebGameWindowEx::OnFlowEvent(const char* event) {
  if (FlowTestHooks* hooks = GetFlowTestHooks()) hooks->OnFlowEvent(this, event);
}

void CWebGameWindowEx::OnCloseRefused() {
  BringToFront();
  Shake();
}

// ---- user actions -------------------------------------------------------------------

int CWebGameWindowEx::OnMinimizeClick() {
  if (m_hWnd) ShowWindow(m_hWnd, SW_MINIMIZE);
  return 0;
}

int CWebGameWindowEx::OnLicenceBox(const wchar_t* box, const wchar_t* button) {
  // Clicks the flow refuses while it is opening change nothing, not even the box's enabling
  // effects.
  if (flow_->RefuseWhileOpening()) return 0;
  bool on = IsChecked(box);
  // The install buttons change only once the flow is prepared and still choosing; the custom one
  // also needs a valid path.
  if (flow_->prepared() && flow_->state() == FlowState::kChoosing) {
    bool custom = wcscmp(button, L"id_install_custom") == 0;
    Enable(button, on && (!custom || pathValid_));
  }
  // The custom-panel link follows the main box only for a fresh installation; a repair keeps it
  // hidden.
  if (wcscmp(box, L"id_checkbox") == 0 && flow_->previousFolder().empty()) Enable(L"id_userinstall", on);
  OnFlowEvent("licence");
  return 0;
}

int CWebGameWindowEx::OnOpenCustomPanel() {
  if (flow_->RefuseWhileOpening()) return 0;
  // The panel opens only in the choosing stage.
  if (flow_->stage() != FlowStage::kChoosing) return 0;
  ApplyView(kViewCustom);
  customPanelOpen_ = true;
  OnFlowEvent("custom-open");
  return 0;
}

int CWebGameWindowEx::OnFoldCustomPanel() {
  if (flow_->stage() != FlowStage::kChoosing) return 0;
  ApplyView(kViewMain);
  customPanelOpen_ = false;
  OnFlowEvent("custom-fold");
  return 0;
}

int CWebGameWindowEx::OnBrowse() {
  if (flow_->stage() != FlowStage::kChoosing) return 0;
  const PromptTexts& prompts = settings_.prompts;
  CBaseElementCtl* field = Control(L"id_edit_installpath");
  // The picker opens at the field's current text; an empty answer means the user cancelled.
  std::wstring folder =
      BrowseForInstallFolder(m_hWnd, settings_.product.productFolder,
                             {prompts.Get(L"FolderPickTitle"), prompts.Get(L"FolderPickNew"),
                              prompts.Get(L"FolderPickOk"), prompts.Get(L"FolderPickCancel")},
                             field ? field->GetTitle() : std::wstring());
  if (folder.empty()) return 0;
  SetText(L"id_edit_installpath", folder);
  // The flow learns the folder before the text check, which then sets the path error and the
  // custom button.
  flow_->OnFolderPicked(folder);
  ValidateInstallPathText(folder);
  return 0;
}

bool CWebGameWindowEx::ValidateInstallPathText(const std::wstring& text) {
  const bool valid = flow_->IsAcceptableFolderText(text);
  pathValid_ = valid;
  Show(L"id_static_patherror", !valid);
  // The custom button needs a valid text, a prepared flow and a checked licence box.
  Enable(L"id_install_custom", valid && flow_->prepared() && IsChecked(L"id_checkbox_custom"));
  OnFlowEvent("path-checked");
  return valid;
}

LRESULT CWebGameWindowEx::OnCheckPathMessage(UINT, WPARAM, LPARAM, BOOL&) {
  CBaseElementCtl* panel = Control(L"id_panel_userdef");
  CBaseElementCtl* edit = Control(L"id_edit_installpath");
  // The text is checked only while the custom panel is shown and the user is choosing; a message
  // arriving later is ignored.
  if (!panel || !edit || !panel->IsVisible() || flow_->stage() != FlowStage::kChoosing) return 0;
  ValidateInstallPathText(edit->GetTitle());
  return 0;
}

int CWebGameWindowEx::OnInstallClick() {
  InstallChoice choice;
  choice.customPanel = customPanelOpen_;
  CBaseElementCtl* edit = Control(L"id_edit_installpath");
  // Without the field, the flow's own folder is sent.
  choice.folderText = edit ? edit->GetTitle() : flow_->installFolder();
  // Records whether the layout has the keep-data box at all, separately from its checked state.
  choice.keepDataBox = Control(L"id_checkbox_savedata") != nullptr;
  choice.keepData = IsChecked(L"id_checkbox_savedata");
  // Layouts without the shortcut box keep the shortcut.
  choice.shortcut = !Control(L"id_checkbox_shortcut") || IsChecked(L"id_checkbox_shortcut");
  flow_->Install(choice);
  // A refused custom folder shows why.
  if (customPanelOpen_ && flow_->stage() == FlowStage::kChoosing) ValidateInstallPathText(choice.folderText);
  return 0;
}

// ---- shaking and bringing forward ----------------------------------------------------------

bool CWebGameWindowEx::InFront() const {
  // A minimized window never counts as in front.
  if (!m_hWnd || IsIconic(m_hWnd)) return false;
  HWND front = GetForegroundWindow();
  // A window whose root owner is this one, such as a prompt it owns, also counts as in front.
  return front && (front == m_hWnd || GetAncestor(front, GA_ROOTOWNER) == m_hWnd);
}

void CWebGameWindowEx::BringToFront() {
  HWND foreground = GetForegroundWindow();
  DWORD mine = GetCurrentThreadId();
  DWORD theirs = foreground ? GetWindowThreadProcessId(foreground, nullptr) : mine;
  // Joining the foreground thread's input lets the foreground change take effect from this thread;
  // the join is undone right after.
  bool attached = theirs != mine && AttachThreadInput(mine, theirs, TRUE);
  SetForegroundWindow(m_hWnd);
  SetFocus(m_hWnd);
  if (attached) AttachThreadInput(mine, theirs, FALSE);
}

void CWebGameWindowEx::Shake() {
  // A shake already under way is not restarted.
  if (shake_.running() || !m_hWnd) return;
  shake_.Start(m_hWnd);
  shaking = true;
  Show(L"id_static_tryshutdown", true);
  SetTimer(m_hWnd, kShakeTimer, kShakeIntervalMs, nullptr);
  OnFlowEvent("shake");
}

void CWebGameWindowEx::OnShakeTimer() {
  // Tick returns true while the shake goes on; once it returns false the timer stops.
  if (shake_.Tick(m_hWnd)) return;
  KillTimer(m_hWnd, kShakeTimer);
  // The close hint is hidden and the end event sent once per shake.
  if (!shaking) return;
  Show(L"id_static_tryshutdown", false);
  shaking = false;
  OnFlowEvent("shake-end");
}

// ---- carousel ----------------------------------------------------------------------

void CWebGameWindowEx::CarouselStep() {
  // The chain ends once the carousel is off or the flow has stopped, because no further step is
  // posted.
  if (!carousel_.on() || flow_->stopped()) return;
  bool changed = false;
  int next_ms = carousel_.Step(&changed);
  if (changed) {
    Redraw();
    OnFlowEvent("carousel");
  }
  // The next step follows the carousel's own delay: 100 ms during a fade, 4000 ms during a hold.
  PostSelf(&CWebGameWindowEx::CarouselStep, next_ms);
}

void CWebGameWindowEx::DrawBackground(HDC dc) {
  // The carousel is painted over the layout's background.
  CTransWindowEx<CWebGameWindowEx>::DrawBackground(dc);
  carousel_.Draw(dc);
}

// ---- messages --------------------------------------------------------------------

BOOL CWebGameWindowEx::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
  if (msg == WM_TIMER && wParam == kShakeTimer) {
    OnShakeTimer();
    lResult = 0;
    return TRUE;
  }
  // A zero message id means none was registered, so the comparison is skipped.
  if (taskbarButtonCreatedMessage != 0 && msg == taskbarButtonCreatedMessage) {
    taskbarButton_.OnButtonCreated();
    lResult = 0;
    return TRUE;
  }
  if (msg == kMsgIgnored) {
    lResult = 0;
    return TRUE;
  }
  if (msg == WM_SYSCOMMAND) {
    // The low four bits of a system command are used by the system, so they are masked off before
    // comparing.
    switch (wParam & 0xFFF0) {
      case SC_CLOSE:
        // Closing from the system menu goes through the flow like the close button, and the flow
        // may refuse it.
        flow_->RequestClose(CloseSource::kSystemMenu);
        lResult = 0;
        return TRUE;
      // Maximizing is swallowed, so the window keeps its fixed size.
      case SC_MAXIMIZE:
        lResult = 0;
        return TRUE;
      case SC_RESTORE:
        // Restore also shows the window, then goes on to the default handling.
        ShowWindow(m_hWnd, SW_SHOW);
        break;
      default:
        break;
    }
  }
  return CTransWindowEx<CWebGameWindowEx>::ProcessWindowMessage(hwnd, msg, wParam, lParam, lResult);
}
