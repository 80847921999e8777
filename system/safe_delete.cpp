/*
 * Deletes a folder tree through open handles only, never acting through a junction or symbolic
 * link. DeleteTreeNoFollow opens the root itself and goes on only when that handle reports a
 * folder with an acceptable owner; it then passes the root to EmptyFolder. EmptyFolder reads every
 * name of a folder before touching any of them. For each name, DeleteChild opens it relative to
 * the parent's handle, classifies it by that handle, empties a sub-folder recursively and marks
 * the entry for deletion by handle. Native() resolves the three native calls once, and each caller
 * checks ok() before using them.
 */
#include "system/safe_delete.h"

#include <windows.h>
#include <aclapi.h>
#include <winternl.h>
#include <string>
#include <vector>

namespace {

// The native calls that open relative to a handle and delete by handle;
// looked up at run time so the program still starts where they are missing.
using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtQueryDirectoryFileFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                int, BOOLEAN, PUNICODE_STRING, BOOLEAN);
using NtSetInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, int);

// Holds the three ntdll entry points. A null member means that export was not found, and ok() must
// hold before any of them is called.
struct NativeCalls {
  NtCreateFileFn create = nullptr;
  NtQueryDirectoryFileFn query_dir = nullptr;
  NtSetInformationFileFn set_info = nullptr;
  bool ok() const { return create && query_dir && set_info; }
};

// Resolved once, on first use, through the thread-safe initialisation of a function-local static.
// GetModuleHandleW loads nothing, so only an ntdll already mapped into the process is searched.
const NativeCalls& Native() {
  static const NativeCalls calls = [] {
    NativeCalls c;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll) return c;
    c.create = reinterpret_cast<NtCreateFileFn>(GetProcAddress(ntdll, "NtCreateFile"));
    c.query_dir = reinterpret_cast<NtQueryDirectoryFileFn>(GetProcAddress(ntdll, "NtQueryDirectoryFile"));
    c.set_info = reinterpret_cast<NtSetInformationFileFn>(GetProcAddress(ntdll, "NtSetInformationFile"));
    return c;
  }();
  return calls;
}

// Numeric arguments handed straight to the native calls; their only users are ListNames, OpenChild
// and MarkForDeletion.
const int kFileDirectoryInformation = 1;
const int kFileBasicInformation = 4;
const int kFileDispositionInformation = 13;
const ULONG kOpenReparsePoint = 0x00200000;
const ULONG kSynchronousIo = 0x00000020;
const ULONG kOpenForBackup = 0x00004000;
const ULONG kFileOpen = 1;
const NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006L);
// Deeper trees than this are not made by anything we delete; the limit keeps
// a hostile tree from exhausting the stack.
const int kMaxDepth = 128;

// Layout of one record returned for kFileDirectoryInformation. `next` is the byte offset to the
// following record and is 0 on the last one. `name` runs past the struct for `name_bytes` bytes,
// with no terminating null.
struct DirectoryEntry {
  ULONG next;
  ULONG index;
  LARGE_INTEGER created, accessed, written, changed, end_of_file, allocation;
  ULONG attributes;
  ULONG name_bytes;
  WCHAR name[1];
};

struct BasicInfo {
  LARGE_INTEGER created, accessed, written, changed;
  ULONG attributes;
};

// Owns one handle and closes it at scope exit; copying is deleted, so the handle is closed exactly
// once. Both INVALID_HANDLE_VALUE and null count as no handle.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The attributes come from the open handle, so they describe the object actually opened rather
// than whatever the name points at later.
bool AttributesOf(HANDLE h, DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(h, &info)) return false;
  *attributes = info.dwFileAttributes;
  return true;
}

// The names in one folder, read in full before anything is deleted so that
// deleting does not disturb the enumeration.
bool ListNames(HANDLE folder, std::vector<std::wstring>* names) {
  // Each call fills the 64 KiB buffer with as many records as fit. Only the first call restarts
  // the scan; the loop keeps asking until the status reports no more files.
  std::vector<BYTE> buffer(64 * 1024);
  BOOLEAN restart = TRUE;
  for (;;) {
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = Native().query_dir(folder, nullptr, nullptr, nullptr, &io, buffer.data(),
                                         static_cast<ULONG>(buffer.size()), kFileDirectoryInformation, FALSE,
                                         nullptr, restart);
    restart = FALSE;
    if (status == kNoMoreFiles) return true;
    if (status < 0) return false;
    // A successful call that returned no bytes is treated as the end of the listing.
    if (io.Information == 0) return true;
    const BYTE* at = buffer.data();
    for (;;) {
      const DirectoryEntry* entry = reinterpret_cast<const DirectoryEntry*>(at);
      // `name_bytes` counts bytes, so 10 bytes give a 5-character name.
      std::wstring name(entry->name, entry->name_bytes / sizeof(WCHAR));
      // Dropping "." and ".." keeps the recursion from reopening the folder itself or its parent.
      if (name != L"." && name != L"..") names->push_back(name);
      if (entry->next == 0) break;
      at += entry->next;
    }
  }
}

// Opens `name` inside `parent` without following a reparse point.
HANDLE OpenChild(HANDLE parent, const std::wstring& name, ACCESS_MASK access) {
  UNICODE_STRING text;
  text.Buffer = const_cast<PWSTR>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attrs = {};
  attrs.Length = sizeof(attrs);
  // The name is resolved relative to the parent's handle, so renaming or relinking any folder
  // above it cannot redirect the open.
  attrs.RootDirectory = parent;
  attrs.ObjectName = &text;
  attrs.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK io = {};
  HANDLE child = nullptr;
  // All sharing modes are allowed so that entries other programs hold open can still be opened.
  // kFileOpen only opens an entry that already exists, and kOpenReparsePoint opens a link itself
  // rather than its target.
  NTSTATUS status = Native().create(&child, access | SYNCHRONIZE, &attrs, &io, nullptr, 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, kFileOpen,
                                    kOpenReparsePoint | kSynchronousIo | kOpenForBackup, nullptr, 0);
  return status < 0 ? INVALID_HANDLE_VALUE : child;
}

// A read-only entry cannot take the delete disposition, so the read-only bit is cleared first. The
// result of that step is not checked; a failure shows up as a failed disposition. After the
// disposition, the entry disappears when its last handle closes.
bool MarkForDeletion(HANDLE h, DWORD attributes) {
  if (!Native().ok()) return false;
  IO_STATUS_BLOCK io = {};
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    BasicInfo basic = {};  // zero times are left as they are
    basic.attributes = attributes & ~FILE_ATTRIBUTE_READONLY;
    // A zero attribute value would leave the attributes unchanged, like the zero times. So an
    // entry that was only read-only (0x1) gets FILE_ATTRIBUTE_NORMAL instead of 0.
    if (basic.attributes == 0) basic.attributes = FILE_ATTRIBUTE_NORMAL;
    Native().set_info(h, &io, &basic, sizeof(basic), kFileBasicInformation);
  }
  BOOLEAN remove = TRUE;
  return Native().set_info(h, &io, &remove, sizeof(remove), kFileDispositionInformation) >= 0;
}

bool EmptyFolder(HANDLE folder, int depth);

// The first open also asks for listing access, so that a folder can be emptied through the same
// handle that later deletes it.
bool DeleteChild(HANDLE parent, const std::wstring& name, int depth) {
  const ACCESS_MASK base_access = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
  Handle child(OpenChild(parent, name, base_access | FILE_LIST_DIRECTORY));
  if (!child.valid()) {
    // A file held open without read sharing can still be deleted.
    Handle plain(OpenChild(parent, name, base_access));
    DWORD attributes = 0;
    if (!plain.valid() || !AttributesOf(plain.get(), &attributes)) return false;
    // Without listing access a folder cannot be emptied, so this fallback deletes files only and
    // gives up on folders.
    if (ClassifyEntry(attributes) == EntryKind::kFolder) return false;
    return MarkForDeletion(plain.get(), attributes);
  }
  DWORD attributes = 0;
  if (!AttributesOf(child.get(), &attributes)) return false;
  // The handle decides, not what the enumeration said a moment ago.
  if (ClassifyEntry(attributes) == EntryKind::kFolder) {
    // Past kMaxDepth the folder is left in place and false is returned. The caller still tries
    // this folder's siblings.
    if (depth >= kMaxDepth) return false;
    // The result is not checked here. If anything is left inside, the folder's own disposition
    // below fails, and that false is returned.
    EmptyFolder(child.get(), depth + 1);
  }
  // A link is classified kLink and never entered. Its handle was opened on the link itself, so
  // only the link is removed.
  return MarkForDeletion(child.get(), attributes);
}

// Keeps going after a failed child, and returns false when the listing or any child failed.
bool EmptyFolder(HANDLE folder, int depth) {
  std::vector<std::wstring> names;
  if (!ListNames(folder, &names)) return false;
  bool all = true;
  for (const std::wstring& name : names)
    if (!DeleteChild(folder, name, depth)) all = false;
  return all;
}

// Uses the thread's token first, so an impersonating thread reports the impersonated user;
// otherwise it uses the process token. The first GetTokenInformation call only asks for the size.
bool CurrentUserSid(std::vector<BYTE>* sid) {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size ? size : 1);
  bool ok = size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!ok) return false;
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  sid->assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
  return true;
}

bool IsWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE known[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(known);
  return CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known);
}

}  // namespace

// The reparse bit is checked first because a junction also carries FILE_ATTRIBUTE_DIRECTORY and
// must still come out as kLink.
EntryKind ClassifyEntry(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kFolder;
  return EntryKind::kFile;
}

// Checked in order: a null owner passes, and a malformed owner fails. Administrators or SYSTEM
// pass. Any other owner must equal a valid `current_user`; when `current_user` is null, only the
// two well-known owners are accepted.
bool IsAcceptableTreeOwner(PSID owner, PSID current_user) {
  if (!owner) return true;
  if (!IsValidSid(owner)) return false;
  if (IsWellKnown(owner, WinBuiltinAdministratorsSid) || IsWellKnown(owner, WinLocalSystemSid)) return true;
  return current_user && IsValidSid(current_user) && EqualSid(owner, current_user);
}

bool MarkOpenEntryForDeletion(HANDLE entry, DWORD attributes) { return MarkForDeletion(entry, attributes); }

// The length check refuses every path of three characters or fewer, not only drive roots: "C:\"
// has 3.
bool DeleteTreeNoFollow(const std::wstring& path, bool remove_self) {
  // A drive root ("C:", "C:\", "\") is never a tree we own.
  if (path.size() <= 3 || !Native().ok()) return false;
  // The root is opened on itself, not through a link; FILE_FLAG_BACKUP_SEMANTICS is what lets
  // CreateFileW return a handle to a folder. A root that is a link classifies as kLink and is
  // refused below.
  Handle root(CreateFileW(path.c_str(),
                          DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES |
                              READ_CONTROL | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!root.valid()) return false;
  DWORD attributes = 0;
  if (!AttributesOf(root.get(), &attributes) || ClassifyEntry(attributes) != EntryKind::kFolder) return false;

  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The owner is read from the same handle that is later emptied. `owner` points into
  // `descriptor`, so the check runs before LocalFree.
  if (GetSecurityInfo(root.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  std::vector<BYTE> user;
  // When the user's SID cannot be read, only Administrators and SYSTEM are accepted as owners.
  bool owner_ok = IsAcceptableTreeOwner(owner, CurrentUserSid(&user) ? user.data() : nullptr);
  LocalFree(descriptor);
  if (!owner_ok) return false;

  // Failures below the root are not reported. Without `remove_self` the result is true even if
  // entries remain; with it, the root's disposition fails while anything is left inside.
  EmptyFolder(root.get(), 0);
  if (!remove_self) return true;
  return MarkForDeletion(root.get(), attributes);
}
