// The preparation that follows the window's opening, on the file thread: the
// environment checks, the launch report, the earlier installation and the
// package folder. The window takes the result on the UI thread.
#pragma once
#include <string>

#include "app/run_settings.h"
#include "installer/cache/package_folder.h"
#include "system/env_checks.h"

// What the preparation on the file thread found.
struct PreparationResult {
  bool checksPassed = false;
  std::wstring checksPrompt;  // the failed check's prompt text
  bool registryOk = true;     // the earlier installation could be looked up
  bool is64 = false;          // the system is 64-bit
  std::wstring previousPath;  // an earlier installation's existing folder
  bool packageFolderReady = false;  // the package has a protected folder
  PackageFolder packageFolder;
};

// What the environment checks are told of the run (`is64`: the system is
// 64-bit, which picks the graphics probe).
EnvCheckSettings EnvCheckSettingsOf(const RunSettings& settings, bool is64);

// File thread. Also schedules the removal of the graphics probe's copy.
PreparationResult RunPreparation(const RunSettings& settings);
