/*
 * Finds the desktop shell's process and reads its token. When the shell is a different process
 * running as the same user as this one, an impersonation copy of that token is kept for the life
 * of the process. ScopedDesktopUser puts that token on the current thread for its scope and
 * reverts in its destructor. A thread that already impersonates is left untouched.
 */
#include "system/desktop_user.h"

#include <vector>

namespace {

bool TokenUser(HANDLE token, std::vector<BYTE>* sid) {
  DWORD size = 0;
  // The first call only learns the needed size and fails by design, so its result is ignored; a
  // size of zero means the token could not be queried.
  GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token, ::TokenUser, buffer.data(), size, &size)) return false;
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  sid->assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
  return true;
}

HANDLE LookUpDesktopUserToken() {
  HWND shell = GetShellWindow();
  DWORD shell_pid = 0;
  if (shell) GetWindowThreadProcessId(shell, &shell_pid);
  HANDLE process = shell_pid ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shell_pid) : nullptr;
  if (!process) return nullptr;
  HANDLE shell_token = nullptr;
  BOOL opened = OpenProcessToken(process, TOKEN_DUPLICATE | TOKEN_QUERY, &shell_token);
  CloseHandle(process);
  if (!opened) return nullptr;
  HANDLE own_token = nullptr;
  std::vector<BYTE> shell_user, own_user;
  bool same_user = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own_token) &&
                   TokenUser(shell_token, &shell_user) && TokenUser(own_token, &own_user) && shell_user == own_user;
  if (own_token) CloseHandle(own_token);
  HANDLE impersonation = nullptr;
  if (IsDesktopUserToken(shell_pid, GetCurrentProcessId(), same_user))
    DuplicateTokenEx(shell_token, TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr, SecurityImpersonation, TokenImpersonation,
                     &impersonation);
  CloseHandle(shell_token);
  return impersonation;
}

}  // namespace

bool IsDesktopUserToken(DWORD shell_process_id, DWORD own_process_id, bool same_user) {
  // Our own window as the shell would hand us our own rights back; another
  // user's shell would give that user's.
  return shell_process_id != 0 && shell_process_id != own_process_id && same_user;
}

HANDLE DesktopUserToken() {
  // A function-local static: the lookup runs once, at the first call from any thread, and the
  // handle is never closed.
  static const HANDLE token = LookUpDesktopUserToken();  // kept to the process end
  return token;
}

ScopedDesktopUser::ScopedDesktopUser() {
  HANDLE current = nullptr;
  // This succeeds only when the thread already carries a token of its own.
  if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &current)) {
    CloseHandle(current);  // already impersonating: leave it so
    inherited_ = true;
    return;
  }
  HANDLE token = DesktopUserToken();
  active_ = token && SetThreadToken(nullptr, token);
}

ScopedDesktopUser::~ScopedDesktopUser() {
  if (active_) RevertToSelf();
}
