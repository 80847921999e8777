// Access rights of folders.
#pragma once
#include <windows.h>
#include <string>

// Adds full access (FILE_ALL_ACCESS, inherited by sub-folders and files) for
// Everyone, Administrators and Users to the folder's access list. False for a
// path that is not an existing folder, or when the list cannot be set.
bool GrantFolderAccess(const std::wstring& folder);

// The rights of an installed product's folder of executables, set before
// anything runs from it: owner Administrators, full control for
// Administrators and SYSTEM, read and execute for Users, all inherited by
// sub-folders and files, nothing inherited from the parent (a folder under a
// drive root would otherwise keep "Authenticated Users: Modify"). Refuses a
// folder that is a reparse point; children get the new list propagated.
bool SecureInstallFolder(const std::wstring& folder);
// The same through a handle of the folder open with WRITE_DAC and
// WRITE_OWNER (`folder` is its name, for handing the list down).
bool SecureOpenInstallFolder(HANDLE folder_handle, const std::wstring& folder);

// Makes a folder with the security descriptor of `sddl`; where the token
// cannot name that owner, with `sddl_without_owner` (its default owner).
// False when the name is taken or the folder cannot be made.
bool CreateFolderWithSecurity(const std::wstring& path, const wchar_t* sddl, const wchar_t* sddl_without_owner);

// The access list GrantFolderAccess would set on a folder whose list is
// `current` (may be null); free the result with LocalFree. Null on failure.
PACL MergeGrantEntries(PACL current);
// The protected list of SecureInstallFolder, built from nothing: no entry
// of the folder's current or inherited list survives. Free with LocalFree.
PACL BuildInstallFolderAcl();

// Whether `acl` lets anyone but Administrators and SYSTEM (and
// `also_trusted`, when given) write, append, delete, change rights or take
// ownership, on the folder or (through an inheritable entry) on what it
// holds. A null list grants everything.
bool AclLetsOthersWrite(PACL acl, PSID also_trusted = nullptr);

// Rights over a folder that let their holder rename it away (or change its
// list or owner to get them), and the rights over its parent that do the same.
const DWORD kRenameRights = DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
const DWORD kRenameChildRights = FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// Whether `acl` grants any of `rights` on the object itself (entries that
// only pass to what it holds do not count) to anyone but Administrators,
// SYSTEM and TrustedInstaller. A null list grants everything; entry kinds
// that are not judged count as granting.
bool AclGrantsOthersOnItself(PACL acl, DWORD rights, PSID also_trusted = nullptr);

// Owner Administrators and the protected list of SecureInstallFolder, set
// through a handle open with WRITE_DAC and WRITE_OWNER, nothing handed down:
// for each entry of a tree whose lists are being reset.
bool SecureOpenEntry(HANDLE entry_handle);

// The install folder before extraction: secured when its list is not
// protected or lets others write; logs the outcome. True when the folder
// ends up protected.
bool ProtectInstallFolder(const std::wstring& folder);

// The installation-finish step: on Windows 7 and later secures the folder and
// logs "Ensure File Security Successful" or "... Failed"; on older systems
// logs "OSVersion low:%d". Returns whether the folder was secured.
bool EnsureInstallFolderSecurity(const std::wstring& folder);
