// File and folder primitives of the install flow. Each returns a plain result
// and none of them logs; callers decide what a failure means.
#pragma once
#include <string>

// False for an empty path; true when the folder was created or already exists.
bool CreateFolder(const std::wstring& path);
// Creates every folder named by a prefix of `path` that ends just before a
// separator ("\" or "/"); the last component only when the path ends with a
// separator. Drive roots are never created. A root path gives true; an empty
// path or one of 261 characters or more gives false. Otherwise the result is
// that of the last creation attempted (false when none was).
bool CreateParentFolders(const std::wstring& path);
// Creates (or truncates) the file after creating its parent folders; true
// when the file could be created.
bool CreateEmptyFile(const std::wstring& path);
// The path up to and including its last "\" or "/"; empty when it has neither.
std::wstring ParentFolderOf(const std::wstring& path);
// "/" turned into "\" and "." / ".." resolved; empty when that fails.
std::wstring CanonicalizePath(const std::wstring& path);

// 1 when the path does not exist, is a folder, or was deleted. Otherwise the
// file is moved aside to path + ".tmp" and deleted from there, or scheduled
// for deletion at the next restart; the result is then 0.
int DeleteFileForce(const std::wstring& path);
// Deletes a folder with everything in it; the result is that of removing the
// folder itself. An empty path gives true. Never acts through a link (see
// DeleteTreeNoFollow).
bool DeleteFolderShell(const std::wstring& path);
// Deletes everything below `path`, and the folder itself when `remove_self`
// is set. A link at the root refuses the whole call; links inside the tree
// are removed, never followed.
bool DeleteTree(const std::wstring& path, bool remove_self);
// A find-first query on path + "\\*" succeeds (names outside the code page
// included).
bool IsEnumerableFolder(const std::wstring& path);
// The existing file's extension (from its last dot) equals `extensions` or
// occurs in it, ignoring case. A name without extension never matches.
bool HasExtensionIn(const std::wstring& path, const std::wstring& extensions);
// Low 32 bits of the file size; -1 when the file cannot be opened exclusively.
int GetFileSize32(const std::wstring& path);
// A shell special folder (CSIDL_*), or empty text.
std::wstring GetSpecialFolderPath(int csidl, bool create);

// Deletes the downloaded package and its folder.
void RemoveDownloadedPackage(const std::wstring& package_path, const std::wstring& package_folder);
