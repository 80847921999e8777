// Access rights of folders.
#pragma once
#include <windows.h>
#include <string>

// Adds full access (FILE_ALL_ACCESS, inherited by sub-folders and files) for
// Everyone, Administrators and Users to the folder's access list. False for a
// path that is not an existing folder, or when the list cannot be set.
bool GrantFolderAccess(const std::wstring& folder);

// The rights of an installed product's folder of executables: full control
// for Administrators and SYSTEM, read and execute (and nothing more) for
// Users, no explicit entry for Everyone; all inherited by sub-folders and files.
bool SecureInstallFolder(const std::wstring& folder);

// The access lists the two calls above would set on a folder whose list is
// `current` (may be null); free the result with LocalFree. Null on failure.
PACL MergeGrantEntries(PACL current);
PACL MergeSecureEntries(PACL current);

// The installation-finish step: on Windows 7 and later secures the folder and
// logs "Ensure File Security Successful" or "... Failed"; on older systems
// logs "OSVersion low:%d". Returns whether the folder was secured.
bool EnsureInstallFolderSecurity(const std::wstring& folder);
