#include "system/process_util.h"

// The psapi.dll entry points, present on every system the program starts on.
#define PSAPI_VERSION 1
#include <psapi.h>
#include <tlhelp32.h>
#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "system/safe_delete.h"
#include "system/sys_info.h"
#include "system/work_area.h"

namespace {

// How long the pipes are still read after the child has ended.
const DWORD kPipeGraceMs = 2000;
// How long a child that was ended is waited for.
const DWORD kEndWaitMs = 10000;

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

// The program of a command line: the text between its leading quotes, or up
// to the first blank when it has none. Only a full path with a drive ("C:\...")
// is run, so that nothing is ever searched for along the search path.
bool ProgramOf(const std::wstring& command_line, std::wstring* program) {
  size_t end;
  if (!command_line.empty() && command_line[0] == L'"') {
    end = command_line.find(L'"', 1);
    if (end == std::wstring::npos) return false;
    *program = command_line.substr(1, end - 1);
  } else {
    end = command_line.find_first_of(L" \t");
    *program = command_line.substr(0, end);
  }
  return program->size() > 3 && iswalpha((*program)[0]) && (*program)[1] == L':' && (*program)[2] == L'\\';
}

// The attribute list that limits what a child inherits to its own pipe
// ends (Vista and later; looked up because the program also starts on XP).
class InheritList {
 public:
  InheritList(HANDLE a, HANDLE b) {
    handles_[0] = a;
    handles_[1] = b;
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    init_ = reinterpret_cast<InitFn>(GetProcAddress(kernel, "InitializeProcThreadAttributeList"));
    update_ = reinterpret_cast<UpdateFn>(GetProcAddress(kernel, "UpdateProcThreadAttribute"));
    delete_ = reinterpret_cast<DeleteFn>(GetProcAddress(kernel, "DeleteProcThreadAttributeList"));
    if (!init_ || !update_ || !delete_) return;
    SIZE_T size = 0;
    init_(nullptr, 1, 0, &size);
    if (size == 0) return;
    buffer_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!init_(list_, 1, 0, &size)) {
      list_ = nullptr;
      return;
    }
    if (!update_(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_, sizeof(handles_), nullptr, nullptr)) {
      delete_(list_);
      list_ = nullptr;
    }
  }
  ~InheritList() {
    if (list_) delete_(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  typedef BOOL(WINAPI* InitFn)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD, PSIZE_T);
  typedef BOOL(WINAPI* UpdateFn)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, PVOID, SIZE_T, PVOID, PSIZE_T);
  typedef void(WINAPI* DeleteFn)(LPPROC_THREAD_ATTRIBUTE_LIST);
  InitFn init_ = nullptr;
  UpdateFn update_ = nullptr;
  DeleteFn delete_ = nullptr;
  HANDLE handles_[2];
  std::vector<char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The job a child runs in: while it is open, closing it (also when our
// process ends in any way) ends the child and everything it started.
class ChildJob {
 public:
  ChildJob() : job_(CreateJobObjectW(nullptr, nullptr)) { SetKillOnClose(true); }
  ~ChildJob() {
    if (job_) CloseHandle(job_);
  }
  bool Assign(HANDLE process) { return job_ && AssignProcessToJobObject(job_, process); }
  void EndAll() {
    if (job_) TerminateJobObject(job_, kExitCodeTimedOut);
  }
  // After a normal end, what the child left running is its own business.
  void Release() { SetKillOnClose(false); }

 private:
  void SetKillOnClose(bool on) {
    if (!job_) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
    info.BasicLimitInformation.LimitFlags = on ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
    SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &info, sizeof(info));
  }
  HANDLE job_;
};

// A fresh folder for one child's temporary files, in the protected work
// area (it takes the area's list); removed with what it holds once the
// child has ended.
class ChildTempFolder {
 public:
  ChildTempFolder() {
    const std::wstring area = PrepareWorkArea();
    if (area.empty()) return;
    const std::wstring base = area + L"\\tmp";
    if (!CreateDirectoryW(base.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return;
    static volatile LONG counter = 0;
    for (int attempt = 0; attempt < 10 && path_.empty(); ++attempt) {
      const std::wstring folder = base + L"\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(InterlockedIncrement(&counter));
      if (CreateDirectoryW(folder.c_str(), nullptr)) path_ = folder;
    }
  }
  ~ChildTempFolder() {
    if (!path_.empty()) DeleteTreeNoFollow(path_, true);
  }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

std::wstring FolderOf(UINT (WINAPI* get)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH] = {};
  const UINT n = get(buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

}  // namespace

std::wstring ChildEnvironment(const std::wstring& windows, const std::wstring& system, const std::wstring& temp) {
  std::vector<std::wstring> entries = {
      L"ComSpec=" + system + L"\\cmd.exe",
      L"PATH=" + system + L";" + windows + L";" + system + L"\\Wbem",
      L"SystemDrive=" + windows.substr(0, 2),
      L"SystemRoot=" + windows,
      L"TEMP=" + temp,
      L"TMP=" + temp,
      L"windir=" + windows,
  };
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) block += entry + L'\0';
  block += L'\0';
  return block;
}

bool RunWithPipe(const std::wstring& command_line, int timeout_ms, DWORD* exit_code,
                 std::string* out, std::string* err) {
  std::wstring program;
  if (!ProgramOf(command_line, &program)) return false;
  // The system's own folders, as the system tells them, never as our
  // environment says.
  const std::wstring windows = FolderOf(&GetSystemWindowsDirectoryW);
  const std::wstring system = FolderOf(&GetSystemDirectoryW);
  ChildTempFolder temp;
  if (windows.empty() || system.empty() || temp.path().empty()) return false;
  std::wstring environment = ChildEnvironment(windows, system, temp.path());
  // The child's current folder is its own folder, never ours.
  const std::wstring folder = program.substr(0, program.rfind(L'\\') + 1);
  PipeReader out_pipe, err_pipe;
  ChildJob job;
  bool in_job = false;
  PROCESS_INFORMATION pi = {};
  {
    EnterCriticalSection(SpawnLock());
    bool started = false;
    if (out_pipe.Create() && err_pipe.Create()) {
      InheritList inherit(out_pipe.write_end(), err_pipe.write_end());
      STARTUPINFOEXW si = {};
      si.StartupInfo.cb = inherit.get() ? sizeof(si) : sizeof(si.StartupInfo);
      si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
      si.StartupInfo.wShowWindow = SW_HIDE;
      si.StartupInfo.hStdInput = nullptr;
      si.StartupInfo.hStdOutput = out_pipe.write_end();
      si.StartupInfo.hStdError = err_pipe.write_end();
      si.lpAttributeList = inherit.get();
      DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | (inherit.get() ? EXTENDED_STARTUPINFO_PRESENT : 0);
      std::vector<wchar_t> writable(command_line.begin(), command_line.end());
      writable.push_back(0);
      started = CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, TRUE, flags, &environment[0],
                               folder.c_str(), &si.StartupInfo, &pi) != FALSE;
    }
    out_pipe.CloseWriteEnd();
    err_pipe.CloseWriteEnd();
    LeaveCriticalSection(SpawnLock());
    if (!started) return false;
  }
  // Where the system cannot nest jobs and we already run in one, the child
  // runs without; a timeout then ends the child alone.
  in_job = job.Assign(pi.hProcess);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);

  const bool limited = timeout_ms > 0;
  const DWORD started_at = GetTickCount();
  DWORD exited_at = 0;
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
    if (exited) {
      // Something the child started may hold the pipes for ever: what it
      // writes within the grace is kept, then reading stops.
      DWORD since = GetTickCount() - exited_at;
      wait = since >= kPipeGraceMs ? 0 : kPipeGraceMs - since;
    } else if (limited) {
      DWORD elapsed = GetTickCount() - started_at;  // wraps safely
      wait = elapsed >= static_cast<DWORD>(timeout_ms) ? 0 : static_cast<DWORD>(timeout_ms) - elapsed;
    }
    DWORD rc = WaitForMultipleObjects(count, handles, FALSE, wait);
    if (rc == WAIT_TIMEOUT || rc >= WAIT_OBJECT_0 + count) {
      timed_out = !exited;
      break;
    }
    DWORD index = rc - WAIT_OBJECT_0;
    if (owners[index]) {
      owners[index]->OnSignaled();
    } else {
      exited = true;
      exited_at = GetTickCount();
    }
  }
  out_pipe.Cancel();
  err_pipe.Cancel();

  if (timed_out) {
    // Ended, so that it never writes beside the next attempt.
    if (in_job) job.EndAll();
    TerminateProcess(pi.hProcess, kExitCodeTimedOut);
    WaitForSingleObject(pi.hProcess, kEndWaitMs);
    if (exit_code) *exit_code = kExitCodeTimedOut;
    CloseHandle(pi.hProcess);
    return false;
  }
  job.Release();
  DWORD code = 0;
  bool ok = GetExitCodeProcess(pi.hProcess, &code) != FALSE;
  CloseHandle(pi.hProcess);
  if (!ok) return false;
  if (exit_code) *exit_code = code;
  if (out) out->append(out_pipe.data());
  if (err) err->append(err_pipe.data());
  return true;
}

bool QuoteCommandLinePath(const std::wstring& path, std::wstring* quoted) {
  if (path.empty() || path.find(L'"') != std::wstring::npos) return false;
  size_t trailing = path.size() - (path.find_last_not_of(L'\\') + 1);
  *quoted = L"\"" + path + std::wstring(trailing, L'\\') + L"\"";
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
