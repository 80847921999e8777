#include "installer/cache/package_folder.h"

#include <windows.h>

#include "app/app_config.h"
#include "installer/cache/download_journal.h"
#include "installer/cache/package_check.h"
#include "system/file_util.h"

namespace {

const wchar_t kPackageName[] = L"PlovexPackage";

}  // namespace

bool PreparePackageFolder(const std::wstring& work, PackageFolder* out) {
  // The package is checked and then run with administrator rights: its
  // folder lies in the protected work area, where no program of the user
  // may write.
  if (work.empty()) return false;
  out->folder = work + L"\\" + AppConfig()->GetPackageFolderName() + L"\\";
  CreateParentFolders(out->folder);
  out->path = out->folder + kPackageName;
  return true;
}

std::wstring PackageFileName(const PackageDescription& package) {
  if (!IsWellFormedMd5(package.md5)) return kPackageName;
  std::wstring name = std::wstring(kPackageName) + L"-";
  for (char c : package.md5) {
    if (c == ' ' || c == '\t') continue;
    name.push_back(wchar_t(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c));
  }
  return name;
}

void RemoveOtherPackages(const std::wstring& folder, const std::wstring& keep) {
  if (folder.empty()) return;
  const std::wstring journal = JournalPathOf(keep);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + name;
    if (_wcsicmp(path.c_str(), keep.c_str()) == 0 || _wcsicmp(path.c_str(), journal.c_str()) == 0) continue;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      DeleteTree(path, true);
    else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      RemoveDirectoryW(path.c_str());
    else
      DeleteFileForce(path);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}
