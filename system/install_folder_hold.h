// The hold on the install folder and the engine's folder beside it
// (system/admin_folder.h) as an object: whoever owns it keeps both folders
// from being renamed away or replaced; the last owner to let it go ends the
// hold. Any thread.
#pragma once
#include <memory>
#include <string>

#include "system/admin_folder.h"

class InstallFolderHold {
 public:
  // Checks and holds both folders (making them when `create` is set;
  // `recorded`: the product's records name the install folder, so an open
  // list may be repaired). Null on refusal, with *status telling why and
  // *refused naming the folder.
  static std::shared_ptr<InstallFolderHold> Take(const std::wstring& install_path, bool create,
                                                 AdminFolderStatus* status, std::wstring* refused,
                                                 bool recorded = false);
  // An object that stands for a hold without holding anything: a test's
  // scripted effects hand it out.
  static std::shared_ptr<InstallFolderHold> ForTests(const std::wstring& install_path) {
    return std::shared_ptr<InstallFolderHold>(new InstallFolderHold(install_path, false));
  }
  ~InstallFolderHold();

  const std::wstring& path() const { return path_; }

 private:
  InstallFolderHold(const std::wstring& path, bool held) : path_(path), held_(held) {}
  InstallFolderHold(const InstallFolderHold&) = delete;
  InstallFolderHold& operator=(const InstallFolderHold&) = delete;
  std::wstring path_;
  bool held_;
};
