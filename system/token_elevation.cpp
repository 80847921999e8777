/*
 * Reports whether this process's token is elevated, answering true whenever the token cannot be
 * opened or queried.
 */
#include "system/token_elevation.h"

#include <windows.h>

bool ProcessRunsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return true;
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  bool known = GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) != FALSE;
  CloseHandle(token);
  return !known || elevation.TokenIsElevated != 0;
}
