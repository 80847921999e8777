// The protected work area: the one folder where the elevated downloader keeps
// what it writes and later reads, deletes or runs (the package, the decoder's
// spill files, the copies of the embedded tools). Only Administrators and
// SYSTEM may write it, so no program of the unelevated user can swap those
// bytes between our check and our use.
//
// It lives under the common application-data folder (%ProgramData%): a
// machine-wide place outside every user profile and on the system volume,
// meant for programs' data. Users may create folders there, so the folder is
// checked at every start and replaced when anyone could have planted it.
#pragma once
#include <windows.h>
#include <string>

// Makes sure the work area exists and is protected, and returns its path
// (no trailing backslash); empty when no protected folder could be made.
std::wstring PrepareWorkArea();
// The same at a given path (its parent must exist).
std::wstring PrepareWorkAreaAt(const std::wstring& path);

// Whether a folder with this security may serve as the work area: owned by
// Administrators or SYSTEM, with a list that lets nobody else write, delete
// or change rights or owner.
bool IsSoundWorkAreaSecurity(PSECURITY_DESCRIPTOR descriptor);
