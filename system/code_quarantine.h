// Program code in the product's folders that the elevated installation must
// not run or load unless it came from the checked package: files of the
// kinds Windows runs, loads or lets redirect what a program loads (".exe",
// ".dll", ".local", ...), and links. They are moved, each logged, into a
// folder of the protected work area, where only an administrator can reach
// them; nothing is deleted. Links are removed as themselves, never followed.
//
// File thread (or any worker thread): everything here waits on the disk.
#pragma once
#include <string>
#include <vector>

// A name Windows may run or load as code, or use to redirect what a
// program loads ("app.exe.local", "app.exe.manifest").
bool IsCodeFileName(const std::wstring& name);

struct TreeEntry {
  std::wstring relative;  // from the tree's root, "\"-separated
  bool folder = false;
  bool link = false;
};

// Lists everything below `root`, folders before what they hold, never
// entering a link. False when a folder of it cannot be read.
bool ListTree(const std::wstring& root, std::vector<TreeEntry>* entries);

// What of a listing goes: every link, and every file that is code (by its
// name, or by lying in a folder named like code) and whose relative path is
// not in `brought` (case-insensitive). Links come first, deepest first.
std::vector<TreeEntry> PlanQuarantine(const std::vector<TreeEntry>& listing, const std::vector<std::wstring>& brought);

// A fresh folder for one run's quarantine: `work_area`\quarantine\<time and
// process>. Empty when it cannot be made.
std::wstring NewQuarantineFolder(const std::wstring& work_area);

// Moves what PlanQuarantine picks in `root` to `destination`\<relative
// path> (folders made as needed), removes the links, then the folders that
// were named like code and are empty now. Each move is logged with `root`.
// False when anything picked stays; *moved counts what went.
bool QuarantineCode(const std::wstring& root, const std::vector<std::wstring>& brought,
                    const std::wstring& destination, int* moved);
