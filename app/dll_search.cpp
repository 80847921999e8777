#include "app/dll_search.h"

#include <windows.h>
#include <delayimp.h>
#include <wchar.h>

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace {

// The delay-load helper asks this hook before it loads a DLL by name; the
// DLL is loaded from the system folder by full path instead. Only when that
// fails does the helper fall back to its own load by name, which
// HardenDllSearch has limited to the system folder where the system can.
FARPROC WINAPI LoadFromSystemFolder(unsigned notify, PDelayLoadInfo info) {
  if (notify != dliNotePreLoadLibrary || !info || !info->szDll) return nullptr;
  wchar_t name[MAX_PATH] = {};
  for (size_t i = 0; info->szDll[i]; ++i) {
    if (i + 1 >= MAX_PATH) return nullptr;
    name[i] = static_cast<wchar_t>(static_cast<unsigned char>(info->szDll[i]));
  }
  wchar_t path[MAX_PATH];
  if (!SystemDllPath(name, path, MAX_PATH)) return nullptr;
  // The altered search path makes the DLL's own dependencies come from its
  // folder, the system folder, too.
  return reinterpret_cast<FARPROC>(LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

}  // namespace

// Read by the delay-load helper of the C runtime (delayimp).
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = LoadFromSystemFolder;
}

void HardenDllSearch() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
  typedef BOOL(WINAPI * SetDllDirectoryFn)(LPCWSTR);
  SetDefaultDllDirectoriesFn set_default =
      reinterpret_cast<SetDefaultDllDirectoriesFn>(GetProcAddress(kernel, "SetDefaultDllDirectories"));
  if (set_default) set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryFn set_dir = reinterpret_cast<SetDllDirectoryFn>(GetProcAddress(kernel, "SetDllDirectoryW"));
  if (set_dir) set_dir(L"");
}

bool SystemDllPath(const wchar_t* dll_name, wchar_t* path, size_t capacity) {
  if (!dll_name || !dll_name[0] || wcspbrk(dll_name, L"\\/:") || !path || capacity == 0) return false;
  UINT len = GetSystemDirectoryW(path, static_cast<UINT>(capacity));
  if (len == 0 || len >= capacity) return false;
  if (path[len - 1] != L'\\') {
    if (len + 1 >= capacity) return false;
    path[len++] = L'\\';
    path[len] = L'\0';
  }
  if (len + wcslen(dll_name) >= capacity) return false;
  wcscpy(path + len, dll_name);
  return true;
}
