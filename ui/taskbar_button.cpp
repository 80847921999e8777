#include "ui/taskbar_button.h"

#include <objbase.h>
#include <shobjidl.h>

namespace {

const ULONGLONG kSteps = 1000;

TBPFLAG FlagOf(TaskbarProgress state) {
  switch (state) {
    case TaskbarProgress::kIndeterminate: return TBPF_INDETERMINATE;
    case TaskbarProgress::kNormal: return TBPF_NORMAL;
    case TaskbarProgress::kPaused: return TBPF_PAUSED;
    case TaskbarProgress::kError: return TBPF_ERROR;
    default: return TBPF_NOPROGRESS;
  }
}

// Lets one message through the filter that keeps the messages of programs
// with fewer rights away from an elevated window. Vista has only the
// process-wide call, Windows 7 the per-window one; XP has no filter.
void AllowMessageFrom(HWND window, UINT message) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32 || !message) return;
  typedef BOOL(WINAPI * PerWindow)(HWND, UINT, DWORD, void*);
  typedef BOOL(WINAPI * PerProcess)(UINT, DWORD);
  const DWORD kAllow = 1;  // MSGFLT_ALLOW, MSGFLT_ADD
  if (auto per_window = reinterpret_cast<PerWindow>(
          reinterpret_cast<void*>(GetProcAddress(user32, "ChangeWindowMessageFilterEx")))) {
    per_window(window, message, kAllow, nullptr);
  } else if (auto per_process = reinterpret_cast<PerProcess>(
                 reinterpret_cast<void*>(GetProcAddress(user32, "ChangeWindowMessageFilter")))) {
    per_process(message, kAllow);
  }
}

}  // namespace

CSystemTaskbarButton::~CSystemTaskbarButton() {
  if (list_) list_->Release();
}

void CSystemTaskbarButton::Attach(HWND window, UINT button_created_message) {
  window_ = window;
  AllowMessageFrom(window, button_created_message);
}

void CSystemTaskbarButton::OnButtonCreated() {
  if (!window_) return;
  if (list_) {
    // The shell restarted: its old list is gone with it.
    list_->Release();
    list_ = nullptr;
  }
  // The UI thread stays in its single-threaded apartment for good (the
  // accessibility objects join it the same way).
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return;
  ITaskbarList3* list = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                              reinterpret_cast<void**>(&list))) ||
      !list)
    return;
  if (FAILED(list->HrInit())) {
    list->Release();
    return;
  }
  list_ = list;
  Apply();
}

void CSystemTaskbarButton::SetProgress(TaskbarProgress state, float fraction) {
  if (fraction < 0.0f) fraction = 0.0f;
  if (fraction > 1.0f) fraction = 1.0f;
  const bool same = state == state_ && ULONGLONG(fraction * kSteps) == ULONGLONG(fraction_ * kSteps);
  state_ = state;
  fraction_ = fraction;
  if (!same) Apply();
}

void CSystemTaskbarButton::Apply() {
  if (!list_ || !window_) return;
  list_->SetProgressState(window_, FlagOf(state_));
  if (state_ == TaskbarProgress::kNormal || state_ == TaskbarProgress::kPaused ||
      state_ == TaskbarProgress::kError)
    list_->SetProgressValue(window_, ULONGLONG(fraction_ * kSteps), kSteps);
}

void CSystemTaskbarButton::Flash() {
  if (!window_) return;
  FLASHWINFO flash = {};
  flash.cbSize = sizeof(flash);
  flash.hwnd = window_;
  // A few flashes, then the button stays lit until the window is in front.
  flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
  flash.uCount = 3;
  FlashWindowEx(&flash);
}
