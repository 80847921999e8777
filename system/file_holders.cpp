/*
 * Asks the system's restart manager which processes have a file open, and judges an old file that
 * the commit could not replace. The restart manager library is loaded by full path from the system
 * folder and its four functions are looked up by name, so a system without them just gets false.
 * JudgeHeldOldFile uses only the file name and the caller's answers, not the restart manager.
 */
#include "system/file_holders.h"

#include "system/code_quarantine.h"

namespace {

// The restart manager's interface (restartmanager.h), looked up at run time:
// the program also starts on systems without it.
const DWORD kSessionKeyChars = 33;  // CCH_RM_SESSION_KEY + 1
struct RmUniqueProcess {
  DWORD dwProcessId;
  FILETIME ProcessStartTime;
};
// Mirrors the restart manager's process record. The library writes an array of these, so field
// order and sizes must stay exactly as they are.
struct RmProcessInfo {
  RmUniqueProcess Process;
  WCHAR strAppName[256];
  WCHAR strServiceShortName[64];
  int ApplicationType;
  ULONG AppStatus;
  DWORD TSSessionId;
  BOOL bRestartable;
};
typedef DWORD(WINAPI* StartSessionFn)(DWORD*, DWORD, WCHAR*);
typedef DWORD(WINAPI* RegisterResourcesFn)(DWORD, UINT, LPCWSTR*, UINT, RmUniqueProcess*, UINT, LPCWSTR*);
typedef DWORD(WINAPI* GetListFn)(DWORD, UINT*, UINT*, RmProcessInfo*, DWORD*);
typedef DWORD(WINAPI* EndSessionFn)(DWORD);

}  // namespace

bool ProcessesHoldingFile(const std::wstring& path, std::vector<FileHolder>* holders) {
  holders->clear();
  wchar_t system[MAX_PATH] = {};
  // A result of MAX_PATH or more means the buffer was too small and the path would be cut, so
  // nothing is loaded.
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  HMODULE rm = LoadLibraryExW((std::wstring(system, n) + L"\\rstrtmgr.dll").c_str(), nullptr, 0);
  if (!rm) return false;
  auto start = reinterpret_cast<StartSessionFn>(GetProcAddress(rm, "RmStartSession"));
  auto add = reinterpret_cast<RegisterResourcesFn>(GetProcAddress(rm, "RmRegisterResources"));
  auto list = reinterpret_cast<GetListFn>(GetProcAddress(rm, "RmGetList"));
  auto end = reinterpret_cast<EndSessionFn>(GetProcAddress(rm, "RmEndSession"));
  bool told = false;
  DWORD session = 0;
  WCHAR key[kSessionKeyChars] = {};
  if (start && add && list && end && start(&session, 0, key) == ERROR_SUCCESS) {
    LPCWSTR files[] = {path.c_str()};
    if (add(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
      std::vector<RmProcessInfo> found(16);
      // Up to three listing rounds. When the buffer of 16 is too small, the list reports how many
      // are needed, and four spare slots absorb processes that open the file before the next
      // round.
      for (int attempt = 0; attempt < 3 && !told; ++attempt) {
        UINT needed = 0, count = static_cast<UINT>(found.size());
        DWORD reasons = 0;
        DWORD rc = list(session, &needed, &count, found.data(), &reasons);
        if (rc == ERROR_MORE_DATA) {
          found.resize(needed + 4);
          continue;
        }
        if (rc != ERROR_SUCCESS) break;
        for (UINT i = 0; i < count; ++i) holders->push_back({found[i].Process.dwProcessId, found[i].Process.ProcessStartTime});
        told = true;
      }
    }
    end(session);
  }
  FreeLibrary(rm);
  return told;
}

HeldOldFile JudgeHeldOldFile(const std::wstring& name, bool holders_known, const std::vector<bool>& holder_was_asked) {
  if (!IsCodeFileName(name)) return HeldOldFile::kKeep;
  // Nobody to name is no answer: the file could not be replaced after all.
  if (!holders_known || holder_was_asked.empty()) return HeldOldFile::kFail;
  for (bool asked : holder_was_asked)
    if (!asked) return HeldOldFile::kFail;
  return HeldOldFile::kKeep;
}
