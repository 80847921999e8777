// Pumps: how a message loop's thread sleeps and wakes between tasks.
#pragma once
#include <windows.h>
#include <cstdint>
#include <vector>

namespace base {

class MessagePump {
 public:
  class Delegate {
   public:
    virtual bool RunWork() = 0;
    virtual bool RunDelayedWork(int64_t* next) = 0;
    virtual bool RunIdleWork() = 0;
  };
  virtual void Run(Delegate* delegate) = 0;
  virtual void Quit() = 0;
  virtual void SignalWork() = 0;
  virtual void SetDelayedWorkTime(int64_t t) = 0;
  virtual ~MessagePump() = default;
};

class MessagePumpDefault : public MessagePump {
 public:
  MessagePumpDefault();
  void Run(Delegate* delegate) override;
  void Quit() override { keep_running_ = false; }
  void SignalWork() override { SetEvent(event_); }
  void SetDelayedWorkTime(int64_t t) override { delayed_work_time_ = t; }
  ~MessagePumpDefault() override;

 private:
  bool keep_running_ = true;
  HANDLE event_;
  int64_t delayed_work_time_ = 0;
};

class MessagePumpWin : public MessagePump {
 public:
  virtual HANDLE GetIoPort() { return nullptr; }
  void Quit() override { keep_running_ = false; }
  bool keep_running() const { return keep_running_; }

 protected:
  // Milliseconds until the delayed work is due; -1 for none.
  int GetCurrentDelay() const;
  int64_t delayed_work_time_ = 0;
  bool keep_running_ = true;
  volatile LONG have_work_ = 0;
};

// Sees each UI message before it is translated and dispatched.
class MessageFilter {
 public:
  virtual BOOL PreTranslateMessage(MSG* msg) = 0;
  virtual ~MessageFilter() = default;
};

class MessagePumpForUI : public MessagePumpWin {
 public:
  // A pump without a window is for nested cycles: once given a host it runs
  // on the host's messages, delegate and wait.
  explicit MessagePumpForUI(bool with_window = true);
  void SetHost(MessagePumpForUI* host) { host_ = host; }
  ~MessagePumpForUI() override;
  void Run(Delegate* delegate) override;
  void SignalWork() override;
  void SetDelayedWorkTime(int64_t t) override;

  void AddMessageFilter(MessageFilter* f);
  void RemoveMessageFilter(MessageFilter* f);
  HWND window() const { return hwnd_; }

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  void HandleWorkMessage();
  void HandleTimerMessage();
  bool ProcessNextWindowsMessage();
  void WaitForWork();
  bool PreTranslate(MSG* msg);

  ATOM atom_ = 0;
  HWND hwnd_ = nullptr;
  Delegate* delegate_ = nullptr;
  MessagePumpForUI* host_ = nullptr;
  std::vector<MessageFilter*> filters_;
  wchar_t class_name_[64] = {};
};

class MessagePumpForIO : public MessagePumpWin {
 public:
  class IOHandler {
   public:
    virtual ~IOHandler() = default;
    virtual void OnIoComplete(OVERLAPPED* context, DWORD bytes, DWORD error) = 0;
  };

  MessagePumpForIO();
  ~MessagePumpForIO() override;
  void Run(Delegate* delegate) override;
  void SignalWork() override;
  void SetDelayedWorkTime(int64_t t) override { delayed_work_time_ = t; }
  HANDLE GetIoPort() override { return port_; }

  // Queues a completion for handler; it runs on the pump's thread.
  bool PostCompletion(IOHandler* handler, OVERLAPPED* context, DWORD bytes);

 private:
  bool WaitForIOCompletion(DWORD timeout);
  HANDLE port_;
  Delegate* delegate_ = nullptr;
};

}  // namespace base
