// What a folder text given by the user means. The text typed in the custom
// panel and the "-installpath:" value pass the same rule, because the folder
// is acted on with administrator rights: files are written into it, it is
// opened to every user of the machine, and the engine goes beside it. Only a
// plain local folder with a drive letter is taken, and never a system folder:
// - no UNC ("\\server\share"), device ("\\?\", "\\.\") or relative path, no
//   drive-relative "C:folder";
// - no quote, wildcard, "/", ":" past the drive, control character, no empty,
//   "." or ".." part, no part ending in a dot or a blank (Windows drops those,
//   so the name would mean another folder);
// - not the Windows folder or anything inside it; not a shared top folder
//   itself (Program Files, Program Files (x86), Common Files, ProgramData, the
//   profiles folder, the user's own profile): folders below those are fine;
// - at most kMaxInstallFolderLength characters, so the product's deepest
//   files still fit in MAX_PATH.
// One trailing backslash is dropped; a bare drive root ("D:\") becomes a
// folder under it, root + product folder, as the folder browser does. So
// does an existing folder that holds something: the product is never
// merged into a folder of another's (whose list the installation would
// then rewrite); the product's own earlier folder comes from its records,
// not from here.
#pragma once
#include <functional>
#include <string>
#include <vector>

const size_t kMaxInstallFolderLength = 200;

enum InstallFolderVerdict {
  kInstallFolderAccepted,
  kInstallFolderEmpty,
  kInstallFolderNotLocal,    // relative, UNC or device path: no "X:\" start
  kInstallFolderMalformed,   // a character or part a folder name cannot have
  kInstallFolderTooLong,
  kInstallFolderSystem,      // a system folder or inside the Windows folder
  kInstallFolderUnusable,    // refused by the usable-location check (drive type, "%", 360 Safe)
  kInstallFolderTaken,       // it and the product folder in it both hold something already
};

// What a folder path names on the disk, for the rule of foreign folders.
enum class FolderContent { kMissing, kEmpty, kNonEmpty, kNotAFolder };
FolderContent FolderContentOf(const std::wstring& folder);

// The rule of foreign folders alone: an existing folder that holds
// something gets the product folder appended; when that one holds
// something too, the text is refused. `content_of` tells what a path holds.
InstallFolderVerdict AvoidForeignFolder(const std::wstring& folder, const std::wstring& product_folder,
                                        const std::function<FolderContent(const std::wstring&)>& content_of,
                                        std::wstring* result);

// The system folders the rule keeps the product out of.
struct SystemFolderSet {
  std::vector<std::wstring> withContents;  // refused with everything below them
  std::vector<std::wstring> exact;         // refused themselves only
};

// The rule alone. *folder receives the folder to use when accepted.
InstallFolderVerdict ResolveInstallFolderText(const std::wstring& text, const std::wstring& product_folder,
                                              const SystemFolderSet& system, std::wstring* folder);

// The folders of this machine for the rule.
SystemFolderSet CurrentSystemFolders();

// The rule against this machine's folders, then the usable-location check of
// the environment checks (fixed disk, no "%", not a 360 Safe folder). Where
// part of the folder exists, its long form is checked too ("C:\PROGRA~1" is
// Program Files). The custom panel and "-installpath:" both ask this.
InstallFolderVerdict ResolveUserInstallFolder(const std::wstring& text, const std::wstring& product_folder,
                                              std::wstring* folder);

// A short English word for the log.
const char* InstallFolderVerdictText(InstallFolderVerdict verdict);
