// Profile work done with the desktop user's own rights. The elevated
// downloader writes and deletes files in the user's profile (conf.ini, the
// log, the analytics staging file, err.txt, shortcuts), where every
// unelevated program of the user can plant links. While a thread holds a
// ScopedDesktopUser it impersonates the desktop user's unelevated token (the
// desktop shell's), so a link, wherever it is planted and whenever it is
// swapped in, can lead only to what the user could write anyway. The
// link checks of system/profile_file.h stay as a second line. Where no
// desktop shell of the same user is found (a program of the user can end
// the shell first, or it is a service session), nothing is written or
// deleted in the profile at all: profile work fails closed.
#pragma once
#include <windows.h>

// Whether a shell process's token may stand for the desktop user: the shell
// is another process, and its token's user is the user this process runs as.
bool IsDesktopUserToken(DWORD shell_process_id, DWORD own_process_id, bool same_user);

// The desktop user's token, duplicated for impersonation, looked up once;
// null where there is none. Any thread.
HANDLE DesktopUserToken();

class ScopedDesktopUser {
 public:
  // Impersonates the desktop user on this thread when there is one (a
  // thread already impersonating keeps its token).
  ScopedDesktopUser();
  // Back to the process's own rights.
  ~ScopedDesktopUser();
  // This object set the desktop user's token.
  bool active() const { return active_; }
  // The thread runs as the desktop user now (set here, or already by an
  // outer ScopedDesktopUser): profile work may go on.
  bool asDesktopUser() const { return active_ || inherited_; }

  ScopedDesktopUser(const ScopedDesktopUser&) = delete;
  ScopedDesktopUser& operator=(const ScopedDesktopUser&) = delete;

 private:
  bool active_ = false;
  bool inherited_ = false;
};
