// Loads a system DLL that is not a known DLL from the system folder by full
// path, its own dependencies from there too: the program runs elevated from a
// folder the user can write, where a DLL of the same name may be planted.
#pragma once
#include <windows.h>
#include <wchar.h>

inline HMODULE LoadSystemDll(const wchar_t* name) {
  wchar_t path[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryW(path, MAX_PATH);
  if (n == 0 || n + 1 + wcslen(name) >= MAX_PATH) return nullptr;
  wcscat(path, L"\\");
  wcscat(path, name);
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
