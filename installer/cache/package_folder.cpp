#include "installer/cache/package_folder.h"

#include <ctime>

#include "app/app_config.h"
#include "base/closure.h"
#include "base/file_kind.h"
#include "base/thread.h"
#include "system/file_util.h"

namespace {

void DeletePackageFolderContents(std::wstring folder) {
  if (!folder.empty() && IsFolder(folder)) DeleteTree(folder, false);
}

}  // namespace

bool PreparePackageFolder(const std::wstring& work, PackageFolder* out) {
  // The package is checked and then run with administrator rights: its
  // folder lies in the protected work area, where no program of the user
  // may write.
  if (work.empty()) return false;
  out->folder = work + L"\\" + AppConfig()->GetPackageFolderName() + L"\\";
  CreateParentFolders(out->folder);
  out->path = out->folder + L"PlovexPackage" + std::to_wstring(static_cast<long long>(time(nullptr)));
  base::PostToThread(base::THREAD_FILE, base::MakeFunctionClosure(&DeletePackageFolderContents, out->folder));
  return true;
}
