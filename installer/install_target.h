// Where the installation goes and what it installs, as the flow decided it:
// made on the flow's thread once the folder is chosen, and handed by value
// to every step that works there (staging, commit, installers, records,
// the player's start).
#pragma once
#include <string>

#include "app/run_settings.h"

struct InstallTarget {
  std::wstring folder;          // the install folder
  std::wstring previousFolder;  // an earlier installation's folder (empty: none)
  ProductNames product;         // what is installed
  RunFolders folders;           // the run's folders (work area, data, tools)
  bool is64 = false;            // the system is 64-bit (found by the preparation)
  bool debug = false;           // the product's installers get "-debug"

  const std::wstring& productFolder() const { return product.productFolder; }
  // install folder + "\bin\" + the player's program
  std::wstring playerPath() const { return folder + L"\\bin\\" + product.playerExe; }
};
