/*
 * Finds product processes by name, keeps those whose image lies under a product folder's bin or
 * engine, and stops them. StopProcesses reopens each one, checks its image again, and records its
 * identifier and start time in a list that lasts the whole run and is guarded by one mutex. It
 * then posts WM_CLOSE to each top-level window the processes own, waits out the grace, terminates
 * what still runs and counts what has exited. WasAskedToStop later matches identifier and start
 * time together, so a reused identifier never matches.
 */
#include "system/product_processes.h"

#define PSAPI_VERSION 1
#include <psapi.h>

#include <mutex>

#include "system/process_util.h"
#include "system/sys_info.h"

namespace {

// How long an ended process is waited for, all together.
const DWORD kEndWaitMs = 5000;

struct AskedProcess {
  DWORD pid;
  FILETIME started;
};

std::mutex& AskedLock() {
  static std::mutex* lock = new std::mutex;  // lives to the process end
  return *lock;
}

// Allocated once and never freed, like the lock; entries are only added, so a process stopped
// twice appears twice.
std::vector<AskedProcess>& Asked() {
  static std::vector<AskedProcess>* asked = new std::vector<AskedProcess>;
  return *asked;
}

void RememberAsked(DWORD pid, const FILETIME& started) {
  std::lock_guard<std::mutex> hold(AskedLock());
  Asked().push_back({pid, started});
}

// The text must be strictly longer than the prefix, so an image equal to "<folder>\bin\" does not
// match; only the prefix's length is compared, ordinally and ignoring case.
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  return text.size() > prefix.size() &&
         CompareStringOrdinal(text.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// The device-form image name is turned into drive-letter form; any failure, including an image
// longer than MAX_PATH, gives an empty string, which IsProductImage never accepts.
std::wstring ImageOfHandle(HANDLE process) {
  wchar_t device_path[MAX_PATH] = {};
  if (GetProcessImageFileNameW(process, device_path, MAX_PATH) == 0) return std::wstring();
  std::wstring path;
  return DevicePathToDosPath(device_path, &path) ? path : std::wstring();
}

struct CloseRequest {
  const std::vector<DWORD>* pids;
  int posted;
};

// Called by EnumWindows for each top-level window; returning TRUE keeps the enumeration going, and
// posted counts only successful posts. A process with no such window gets no request and is simply
// terminated later.
BOOL CALLBACK AskWindowToClose(HWND window, LPARAM param) {
  CloseRequest* request = reinterpret_cast<CloseRequest*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  for (DWORD wanted : *request->pids) {
    if (pid == wanted && PostMessageW(window, WM_CLOSE, 0, 0)) ++request->posted;
  }
  return TRUE;
}

// Waits for every handle until `deadline` (a GetTickCount value).
void WaitAll(const std::vector<HANDLE>& handles, DWORD deadline) {
  // All waits share one deadline, so the whole loop takes at most about the given span. The signed
  // difference survives tick-count wrap: with deadline 0x100 and now 0xFFFFFF00 the difference is
  // 0x200 (512 ms); once past, it turns negative and the wait is 0.
  for (HANDLE h : handles) {
    const DWORD now = GetTickCount();
    const DWORD left = static_cast<LONG>(deadline - now) > 0 ? deadline - now : 0;
    WaitForSingleObject(h, left);
  }
}

}  // namespace

bool IsProductImage(const std::wstring& image, const std::vector<std::wstring>& product_folders) {
  if (image.find(L'/') != std::wstring::npos || image.find(L"\\..\\") != std::wstring::npos ||
      image.find(L"\\.\\") != std::wstring::npos)
    return false;
  // The folder is a copy, so trimming its trailing backslashes leaves the caller's list unchanged;
  // "C:\" trims to "C:" (2 characters) and is skipped, so a drive root never makes every "C:\bin\"
  // image match.
  for (std::wstring folder : product_folders) {
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    if (folder.size() < 3) continue;
    if (StartsWithNoCase(image, folder + L"\\bin\\") || StartsWithNoCase(image, folder + L"\\engine\\"))
      return true;
  }
  return false;
}

std::vector<RunningProcess> FindProductProcesses(const std::vector<std::wstring>& names,
                                                 const std::vector<std::wstring>& product_folders) {
  std::vector<RunningProcess> found;
  for (const std::wstring& name : names) {
    // A process whose image cannot be read is skipped; a name listed twice can add the same
    // process twice.
    for (DWORD pid : FindProcessesByName(name)) {
      RunningProcess process;
      process.pid = pid;
      if (GetProcessImagePath(pid, &process.image) && IsProductImage(process.image, product_folders))
        found.push_back(process);
    }
  }
  return found;
}

int StopProcesses(const std::vector<RunningProcess>& processes, const std::vector<std::wstring>& product_folders,
                  DWORD grace_ms) {
  std::vector<HANDLE> handles;
  std::vector<DWORD> pids;
  for (const RunningProcess& p : processes) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, p.pid);
    if (!h) continue;
    // The identifier may name another program by now.
    FILETIME started = {}, exited, kernel, user;
    // Both the image and the start time must be read through this same handle; the start time
    // recorded next is what WasAskedToStop later compares against.
    if (!IsProductImage(ImageOfHandle(h), product_folders) || !GetProcessTimes(h, &started, &exited, &kernel, &user)) {
      CloseHandle(h);
      continue;
    }
    RememberAsked(p.pid, started);
    handles.push_back(h);
    pids.push_back(p.pid);
  }
  if (handles.empty()) return 0;
  CloseRequest request = {&pids, 0};
  EnumWindows(&AskWindowToClose, reinterpret_cast<LPARAM>(&request));
  // With no WM_CLOSE posted nothing waits for the grace, and every process still running is
  // terminated at once with exit code 1.
  if (request.posted > 0) WaitAll(handles, GetTickCount() + grace_ms);
  std::vector<HANDLE> ended;
  for (HANDLE h : handles) {
    if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT && TerminateProcess(h, 1)) ended.push_back(h);
  }
  // Only the processes terminated here are waited for, up to kEndWaitMs in all.
  WaitAll(ended, GetTickCount() + kEndWaitMs);
  int gone = 0;
  // Counts every handle that is signalled, whether the process closed by itself or was terminated,
  // and closes every handle.
  for (HANDLE h : handles) {
    if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) ++gone;
    CloseHandle(h);
  }
  return gone;
}

bool ProcessStartTime(DWORD pid, FILETIME* started) {
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (!h) return false;
  FILETIME exited, kernel, user;
  bool ok = GetProcessTimes(h, started, &exited, &kernel, &user) != FALSE;
  CloseHandle(h);
  return ok;
}

bool WasAskedToStop(DWORD pid, const FILETIME& started) {
  std::lock_guard<std::mutex> hold(AskedLock());
  for (const AskedProcess& p : Asked())
    if (p.pid == pid && CompareFileTime(&p.started, &started) == 0) return true;
  return false;
}
