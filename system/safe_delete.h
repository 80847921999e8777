// Tree deletion that never acts through a link. The elevated downloader
// deletes folders whose parents any program of the user can write, so a
// junction or symbolic link planted at the root or swapped in for a
// sub-folder must never lead the deletion elsewhere. Every step works on
// open handles: the root is opened without following a reparse point and
// checked on its handle, children are opened relative to their parent's
// handle (never through a rebuilt path string), a reparse point is unlinked
// itself and never entered, and each entry is deleted through its own handle.
#pragma once
#include <windows.h>
#include <string>

// What the handle of an entry says about it.
enum class EntryKind {
  kFile,    // delete it
  kFolder,  // empty it, then delete it
  kLink,    // a reparse point of any tag: unlink it, never enter it
};
EntryKind ClassifyEntry(DWORD attributes);

// Whether a tree whose root is owned by `owner` may be deleted: the owner is
// Administrators, SYSTEM, or `current_user` (the profile folders of the user
// we run for). A null owner (a file system without security) passes: such a
// volume cannot hold reparse points either.
bool IsAcceptableTreeOwner(PSID owner, PSID current_user);

// Marks an entry open with DELETE (and FILE_WRITE_ATTRIBUTES, for a
// read-only one) for deletion when its last handle closes.
bool MarkOpenEntryForDeletion(HANDLE entry, DWORD attributes);

// Deletes everything below `path`, and `path` itself when `remove_self` is
// set. False for a drive root, and when the root is missing, not a folder,
// a reparse point, owned by another account, or (with `remove_self`) could
// not be removed.
bool DeleteTreeNoFollow(const std::wstring& path, bool remove_self);
