// The protected work area: the one folder where the elevated downloader keeps
// what it writes and later reads, deletes or runs (the package, the decoder's
// spill files, the copies of the embedded tools). Only Administrators and
// SYSTEM may write it, so no program of the unelevated user can swap those
// bytes between our check and our use.
#pragma once
#include <string>

// Makes sure the work area exists and is protected, and returns its path
// (no trailing backslash); empty when no protected folder could be made.
std::wstring PrepareWorkArea();
