// The installed product's running programs, stopped before its files change
// without running any program of the installation (whoever could write the
// installation could have replaced it): each is asked to close (its windows
// get WM_CLOSE), and what is still running after a grace is ended. Only
// processes whose image lies in a product folder's "bin" or "engine" (where
// the product's installers run from) are touched.
//
// The processes asked to stop are remembered for the rest of the run, so
// that the commit can tell a product process that holds an old file from
// anyone else's.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// How long the asked processes get to close, all together, before they are ended.
const DWORD kProductCloseGraceMs = 3000;

// Whether `image` (a full path) lies in "<folder>\bin\" or "<folder>\engine\"
// (or below) of one of `product_folders`, compared without case; ".." or "/"
// never match.
bool IsProductImage(const std::wstring& image, const std::vector<std::wstring>& product_folders);

struct RunningProcess {
  DWORD pid = 0;
  std::wstring image;
};

// The running processes whose file name is one of `names` and whose image is
// a product image, in the order of `names`.
std::vector<RunningProcess> FindProductProcesses(const std::vector<std::wstring>& names,
                                                 const std::vector<std::wstring>& product_folders);

// Asks each process to close, waits for all of them up to `grace_ms`, then
// ends those still running. A process is acted on only while its image is
// still the one found (an identifier may be reused). Returns how many are gone.
int StopProcesses(const std::vector<RunningProcess>& processes, const std::vector<std::wstring>& product_folders,
                  DWORD grace_ms);

// Whether the process with this identifier and start time was asked to stop
// by this program. Any thread.
bool WasAskedToStop(DWORD pid, const FILETIME& started);
// The start time of a running process; false when it cannot be read.
bool ProcessStartTime(DWORD pid, FILETIME* started);
