/*
 * Three ways for a loop's thread to wait between tasks. Each Run asks the delegate for immediate
 * work, then due delayed work, then idle work, and sleeps only when none did anything; Quit clears
 * keep_running_, and Run resets it on the way out so it can run again. The default pump sleeps on
 * an auto-reset event, the UI pump in the thread's message queue with a hidden window that
 * receives work messages and a timer, and the IO pump on a completion port carrying both I/O
 * completions and its own wake-up packets.
 */
#include "base/message_pump.h"
#include <algorithm>
#include <cmath>
#include <cwchar>
#include "base/time.h"

namespace base {

namespace {
const UINT kWorkMessage = WM_USER + 1;
// Floor for the delayed-work timer, so a due or overdue time still arms a short timer.
const int kMinTimerMs = 10;
}  // namespace

// ---- default pump ----------------------------------------------------------

MessagePumpDefault::MessagePumpDefault() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
MessagePumpDefault::~MessagePumpDefault() { CloseHandle(event_); }

// Checked once before the loop so tasks posted before Run do not wait for a signal.
void MessagePumpDefault::Run(Delegate* delegate) {
  bool did = delegate->RunWork();
  while (keep_running_) {
    did |= delegate->RunDelayedWork(&delayed_work_time_);
    if (!keep_running_) break;
    if (!did) {
      did = delegate->RunIdleWork();
      if (!keep_running_) break;
    }
    if (!did) {
      if (delayed_work_time_ == 0) {
        WaitForSingleObject(event_, INFINITE);
      } else {
        int64_t delay = delayed_work_time_ - Now();
        if (delay > 0)
          WaitForSingleObject(event_, DWORD((delay + 999) / 1000));
        else
          delayed_work_time_ = 0;
      }
    }
    did = delegate->RunWork();
  }
  keep_running_ = true;
}

// ---- Windows pumps ---------------------------------------------------------

int MessagePumpWin::GetCurrentDelay() const {
  if (delayed_work_time_ == 0) return -1;
  // Example: due 2500 µs from now gives ceil(2.5) = 3 ms; an overdue time returns 0 and very long
  // delays are capped at the largest int.
  double ms = std::ceil(double(delayed_work_time_ - Now()) / 1000.0);
  if (ms < 0) return 0;
  if (ms > 0x7fffffff) return 0x7fffffff;
  return int(ms);
}

MessagePumpForUI::MessagePumpForUI(bool with_window) {
  if (!with_window) return;
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&MessagePumpForUI::WndProc), &module);
  // The pump's address makes the class name unique, so each pump registers and later unregisters
  // its own class.
  swprintf(class_name_, 64, L"Base_MessagePumpWindow_%p", static_cast<void*>(this));
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &MessagePumpForUI::WndProc;
  wc.hInstance = module;
  wc.lpszClassName = class_name_;
  atom_ = RegisterClassExW(&wc);
  // HWND_MESSAGE makes a message-only window: it gets posted messages and timers but is never
  // shown.
  hwnd_ = CreateWindowExW(0, class_name_, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
}

MessagePumpForUI::~MessagePumpForUI() {
  if (hwnd_) {
    KillTimer(hwnd_, reinterpret_cast<UINT_PTR>(this));
    DestroyWindow(hwnd_);
  }
  if (atom_) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&MessagePumpForUI::WndProc), &module);
    UnregisterClassW(class_name_, module);
  }
}

LRESULT CALLBACK MessagePumpForUI::WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // For both messages wparam holds the pump: the timer id is the pump's address, and the work
  // message is posted with it.
  if (msg == WM_TIMER)
    reinterpret_cast<MessagePumpForUI*>(wparam)->HandleTimerMessage();
  else if (msg == kWorkMessage)
    reinterpret_cast<MessagePumpForUI*>(wparam)->HandleWorkMessage();
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void MessagePumpForUI::SignalWork() {
  // have_work_ collapses many signals into one queued message; if posting fails the flag is
  // cleared so the next SignalWork tries again.
  if (InterlockedExchange(&have_work_, 1)) return;  // a wake-up is already on its way
  if (!PostMessageW(hwnd_, kWorkMessage, reinterpret_cast<WPARAM>(this), 0))
    InterlockedExchange(&have_work_, 0);
}

void MessagePumpForUI::HandleWorkMessage() {
  // Cleared before the work runs, so a task posted during RunWork sends a fresh wake-up.
  InterlockedExchange(&have_work_, 0);
  // Before the first Run there is nobody to run the work; Run picks it up.
  if (delegate_) delegate_->RunWork();
}

void MessagePumpForUI::SetDelayedWorkTime(int64_t t) {
  delayed_work_time_ = t;
  int delay = GetCurrentDelay();
  KillTimer(hwnd_, reinterpret_cast<UINT_PTR>(this));
  // One timer at a time, never shorter than kMinTimerMs: a task due in 3 ms still waits 10 ms.
  SetTimer(hwnd_, reinterpret_cast<UINT_PTR>(this), UINT(std::max(delay, kMinTimerMs)), nullptr);
}

void MessagePumpForUI::HandleTimerMessage() {
  // Window timers repeat, so this one is killed and rearmed only if RunDelayedWork reports another
  // due time.
  KillTimer(hwnd_, reinterpret_cast<UINT_PTR>(this));
  if (!delegate_) return;
  delegate_->RunDelayedWork(&delayed_work_time_);
  if (delayed_work_time_ != 0) SetDelayedWorkTime(delayed_work_time_);
}

void MessagePumpForUI::AddMessageFilter(MessageFilter* f) {
  if (std::find(filters_.begin(), filters_.end(), f) == filters_.end()) filters_.push_back(f);
}

void MessagePumpForUI::RemoveMessageFilter(MessageFilter* f) {
  filters_.erase(std::remove(filters_.begin(), filters_.end(), f), filters_.end());
}

bool MessagePumpForUI::PreTranslate(MSG* msg) {
  // A filter may remove itself while it runs: walk a copy.
  std::vector<MessageFilter*> filters = filters_;
  // The newest filter sees the message first; the first to return true claims it, and it is
  // neither translated nor dispatched.
  for (auto it = filters.rbegin(); it != filters.rend(); ++it)
    if ((*it)->PreTranslateMessage(msg)) return true;
  return false;
}

bool MessagePumpForUI::ProcessNextWindowsMessage() {
  // PeekMessage delivers waiting sent messages itself and may then return nothing; counting them
  // as work stops the loop sleeping straight after.
  bool sent_waiting = HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE;
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return sent_waiting;
  if (msg.message == WM_QUIT) {
    keep_running_ = false;
    // Reposted so that an enclosing loop also sees the quit.
    PostQuitMessage(int(msg.wParam));  // for any outer message loop
    return false;
  }
  if (!PreTranslate(&msg)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return true;
}

void MessagePumpForUI::WaitForWork() {
  int delay = GetCurrentDelay();
  // MWMO_INPUTAVAILABLE also wakes for input already queued, not just input that arrived since the
  // last check.
  DWORD result = MsgWaitForMultipleObjectsEx(0, nullptr, delay < 0 ? INFINITE : DWORD(delay),
                                             QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  if (result == WAIT_OBJECT_0) {
    // Mouse input that belongs to another thread's window would wake us at
    // once forever; wait for a message of our own instead. A message of
    // ours already queued (posted while the last one ran) is work now, and
    // the next delayed task still comes on time.
    DWORD status = GetQueueStatus(QS_MOUSEMOVE | QS_MOUSEBUTTON);
    MSG msg;
    if ((HIWORD(status) & (QS_MOUSEMOVE | QS_MOUSEBUTTON)) &&
        !PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      delay = GetCurrentDelay();
      MsgWaitForMultipleObjectsEx(0, nullptr, delay < 0 ? INFINITE : DWORD(delay), QS_ALLINPUT, 0);
    }
  }
}

void MessagePumpForUI::Run(Delegate* delegate) {
  if (!host_) {
    if (!delegate) return;
    delegate_ = delegate;
    for (;;) {
      bool did = ProcessNextWindowsMessage();
      if (!keep_running_) break;
      did |= delegate_->RunWork();
      if (!keep_running_) break;
      did |= delegate_->RunDelayedWork(&delayed_work_time_);
      if (!keep_running_) break;
      if (did) continue;
      did = delegate_->RunIdleWork();
      if (!keep_running_) break;
      if (!did) WaitForWork();
    }
    keep_running_ = true;
    return;
  }

  // Nested cycle: the host's messages, delegate and wait; our own flag.
  // A quit message ends the nested cycle too, so the outer loop can end.
  MessagePumpForUI* h = host_;
  for (;;) {
    bool did = h->ProcessNextWindowsMessage();
    // The host's flag is checked too, so quitting the host ends the nested cycle as well.
    if (!keep_running_ || !h->keep_running_) break;
    if (h->delegate_) {
      did |= h->delegate_->RunWork();
      if (!keep_running_) break;
      bool ran_delayed = h->delegate_->RunDelayedWork(&delayed_work_time_);
      did |= ran_delayed;
      if (!keep_running_) break;
      // The next due time went to our field; keep the host's timer armed for it.
      if (ran_delayed && delayed_work_time_ != 0) h->SetDelayedWorkTime(delayed_work_time_);
    }
    if (did) continue;
    if (!keep_running_) break;
    h->WaitForWork();
  }
  keep_running_ = true;
}

// ---- IO pump ---------------------------------------------------------------

MessagePumpForIO::MessagePumpForIO()
    : port_(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0)) {}

MessagePumpForIO::~MessagePumpForIO() { CloseHandle(port_); }

// The wake-up packet carries this pump as both key and overlapped pointer, which
// WaitForIOCompletion tells apart from real I/O.
void MessagePumpForIO::SignalWork() {
  if (InterlockedExchange(&have_work_, 1)) return;
  if (!PostQueuedCompletionStatus(port_, 0, reinterpret_cast<ULONG_PTR>(this),
                                  reinterpret_cast<OVERLAPPED*>(this)))
    InterlockedExchange(&have_work_, 0);
}

bool MessagePumpForIO::PostCompletion(IOHandler* handler, OVERLAPPED* context, DWORD bytes) {
  return PostQueuedCompletionStatus(port_, bytes, reinterpret_cast<ULONG_PTR>(handler), context) != 0;
}

bool MessagePumpForIO::WaitForIOCompletion(DWORD timeout) {
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* overlapped = nullptr;
  DWORD error = 0;
  if (!GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, timeout)) {
    // False with no packet: the wait timed out or failed without dequeuing anything.
    if (!overlapped) return false;
    // A packet for failed I/O was dequeued; its error reaches the handler with zero bytes.
    error = GetLastError();
    bytes = 0;
  }
  if (key == reinterpret_cast<ULONG_PTR>(this) && overlapped == reinterpret_cast<OVERLAPPED*>(this)) {
    InterlockedExchange(&have_work_, 0);
    return true;
  }
  // The key's low bit is a flag: when set, the handler gets a null context instead of the
  // overlapped pointer.
  IOHandler* handler = reinterpret_cast<IOHandler*>(key & ~ULONG_PTR(1));
  OVERLAPPED* context = (key & 1) ? nullptr : overlapped;
  if (handler) handler->OnIoComplete(context, bytes, error);
  return true;
}

void MessagePumpForIO::Run(Delegate* delegate) {
  delegate_ = delegate;
  bool did = delegate_->RunWork();
  while (keep_running_) {
    // Polls the port without waiting, so queued completions run before any sleep.
    did |= WaitForIOCompletion(0);
    if (!keep_running_) break;
    did |= delegate_->RunDelayedWork(&delayed_work_time_);
    if (!keep_running_) break;
    if (!did) {
      if (!delegate_->RunIdleWork() && keep_running_) {
        int delay = GetCurrentDelay();
        WaitForIOCompletion(delay < 0 ? INFINITE : DWORD(delay));
      }
    }
    did = delegate_->RunWork();
  }
  keep_running_ = true;
}

}  // namespace base
