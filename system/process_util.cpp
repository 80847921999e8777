#include "system/process_util.h"

// The psapi.dll entry points, present on every system the program starts on.
#define PSAPI_VERSION 1
#include <psapi.h>
#include <tlhelp32.h>
#include <cstdio>

#include "system/sys_info.h"

namespace {

// Held from creating the inheritable pipe ends until they are closed again,
// so that a child started by another thread at the same time does not inherit
// them (it would keep our pipes open after our child ended).
CRITICAL_SECTION* SpawnLock() {
  static CRITICAL_SECTION* lock = [] {
    CRITICAL_SECTION* cs = new CRITICAL_SECTION;
    InitializeCriticalSection(cs);
    return cs;
  }();
  return lock;
}

// The read end of one output pipe, read with overlapped I/O so that one
// thread can watch the child and both pipes at once.
class PipeReader {
 public:
  PipeReader() { memset(&overlapped_, 0, sizeof(overlapped_)); }
  ~PipeReader() {
    Cancel();
    if (read_ != INVALID_HANDLE_VALUE) CloseHandle(read_);
    if (write_ != INVALID_HANDLE_VALUE) CloseHandle(write_);
    if (overlapped_.hEvent) CloseHandle(overlapped_.hEvent);
  }

  // Makes the pipe; the write end is inheritable, the read end is not.
  bool Create() {
    static volatile LONG counter = 0;
    wchar_t name[96];
    _snwprintf(name, ARRAYSIZE(name), L"\\\\.\\pipe\\plovex-child-%lu-%ld-%lu",
               GetCurrentProcessId(), InterlockedIncrement(&counter), GetTickCount());
    name[ARRAYSIZE(name) - 1] = 0;
    read_ = CreateNamedPipeW(name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 4096, 0, nullptr);
    if (read_ == INVALID_HANDLE_VALUE) return false;
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    write_ = CreateFileW(name, GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (write_ == INVALID_HANDLE_VALUE) return false;
    overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return overlapped_.hEvent != nullptr;
  }

  HANDLE write_end() const { return write_; }
  void CloseWriteEnd() {
    if (write_ != INVALID_HANDLE_VALUE) CloseHandle(write_);
    write_ = INVALID_HANDLE_VALUE;
  }

  // Reads until a read has to wait or the pipe has ended.
  void Pump() {
    while (!done_ && !pending_) {
      DWORD got = 0;
      if (ReadFile(read_, buffer_, sizeof(buffer_), &got, &overlapped_)) {
        // Finished at once; the count comes from the overlapped record.
        if (GetOverlappedResult(read_, &overlapped_, &got, FALSE)) data_.append(buffer_, got);
        continue;
      }
      if (GetLastError() == ERROR_IO_PENDING) {
        pending_ = true;
      } else {
        done_ = true;  // broken pipe: the writers are gone
      }
    }
  }

  // The read that was waiting has finished.
  void OnSignaled() {
    DWORD got = 0;
    pending_ = false;
    if (GetOverlappedResult(read_, &overlapped_, &got, FALSE)) {
      data_.append(buffer_, got);
    } else {
      done_ = true;
    }
    Pump();
  }

  void Cancel() {
    if (!pending_) return;
    CancelIo(read_);
    DWORD got = 0;
    GetOverlappedResult(read_, &overlapped_, &got, TRUE);
    pending_ = false;
  }

  bool pending() const { return pending_; }
  bool done() const { return done_; }
  HANDLE event() const { return overlapped_.hEvent; }
  const std::string& data() const { return data_; }

 private:
  HANDLE read_ = INVALID_HANDLE_VALUE;
  HANDLE write_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped_;
  char buffer_[1024];
  bool pending_ = false;
  bool done_ = false;
  std::string data_;
};

}  // namespace

bool RunWithPipe(const std::wstring& command_line, int timeout_ms, DWORD* exit_code,
                 std::string* out, std::string* err) {
  PipeReader out_pipe, err_pipe;
  PROCESS_INFORMATION pi = {};
  {
    EnterCriticalSection(SpawnLock());
    bool started = false;
    if (out_pipe.Create() && err_pipe.Create()) {
      STARTUPINFOW si = {};
      si.cb = sizeof(si);
      si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
      si.wShowWindow = SW_HIDE;
      si.hStdInput = nullptr;
      si.hStdOutput = out_pipe.write_end();
      si.hStdError = err_pipe.write_end();
      std::vector<wchar_t> writable(command_line.begin(), command_line.end());
      writable.push_back(0);
      started = CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &si, &pi) != FALSE;
    }
    out_pipe.CloseWriteEnd();
    err_pipe.CloseWriteEnd();
    LeaveCriticalSection(SpawnLock());
    if (!started) return false;
  }
  CloseHandle(pi.hThread);

  const bool limited = timeout_ms > 0;
  const DWORD started_at = GetTickCount();
  bool exited = false;
  bool timed_out = false;
  out_pipe.Pump();
  err_pipe.Pump();
  for (;;) {
    HANDLE handles[3];
    PipeReader* owners[3] = {};
    DWORD count = 0;
    if (!exited) handles[count++] = pi.hProcess;
    if (out_pipe.pending()) {
      owners[count] = &out_pipe;
      handles[count++] = out_pipe.event();
    }
    if (err_pipe.pending()) {
      owners[count] = &err_pipe;
      handles[count++] = err_pipe.event();
    }
    if (count == 0) break;
    DWORD wait = INFINITE;
    if (limited) {
      DWORD elapsed = GetTickCount() - started_at;  // wraps safely
      wait = elapsed >= static_cast<DWORD>(timeout_ms) ? 0 : static_cast<DWORD>(timeout_ms) - elapsed;
    }
    DWORD rc = WaitForMultipleObjects(count, handles, FALSE, wait);
    if (rc == WAIT_TIMEOUT) {
      // A child still running is a timeout; a child that ended while
      // something it started still holds the pipes just ends the reading.
      timed_out = !exited;
      break;
    }
    if (rc >= WAIT_OBJECT_0 + count) {
      timed_out = !exited;
      break;
    }
    DWORD index = rc - WAIT_OBJECT_0;
    if (owners[index]) {
      owners[index]->OnSignaled();
    } else {
      exited = true;
    }
  }
  out_pipe.Cancel();
  err_pipe.Cancel();

  if (timed_out) {
    if (exit_code) *exit_code = kExitCodeTimedOut;
    CloseHandle(pi.hProcess);
    return false;
  }
  DWORD code = 0;
  bool ok = GetExitCodeProcess(pi.hProcess, &code) != FALSE;
  CloseHandle(pi.hProcess);
  if (!ok) return false;
  if (exit_code) *exit_code = code;
  if (out) out->append(out_pipe.data());
  if (err) err->append(err_pipe.data());
  return true;
}

std::vector<DWORD> FindProcessesByName(const std::wstring& image_name) {
  std::vector<DWORD> pids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return pids;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof(entry);
  if (Process32FirstW(snapshot, &entry)) {
    do {
      if (lstrcmpiW(entry.szExeFile, image_name.c_str()) == 0) pids.push_back(entry.th32ProcessID);
      entry.dwSize = sizeof(entry);
    } while (Process32NextW(snapshot, &entry));
  }
  CloseHandle(snapshot);
  return pids;
}

bool GetProcessImagePath(DWORD pid, std::wstring* path) {
  if (!path) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (!process) return false;
  wchar_t device_path[MAX_PATH] = {};
  DWORD len = GetProcessImageFileNameW(process, device_path, MAX_PATH);
  CloseHandle(process);
  if (len == 0) return false;
  return DevicePathToDosPath(device_path, path);
}
