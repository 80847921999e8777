// The program's effects of an installation: each does its work on the file
// thread (or at once, where it is only a look) and answers on the UI thread.
// Made by the composition root; lives as long as the flow.
#pragma once
#include "app/run_settings.h"
#include "installer/flow/flow_parts.h"

class ProgramEffects : public FlowEffects {
 public:
  explicit ProgramEffects(const RunSettings& settings) : settings_(settings) {}

  void Prepare(Reply<PreparationResult> done) override;
  uint64_t FreeBytes(const std::wstring& folder) override;
  bool HasRoomToInstall(const std::wstring& folder) override;
  bool NameFitsCodePage(const std::wstring& folder) override;
  bool IsOnFat32(const std::wstring& folder) override;
  bool StoresNoAccessLists(const std::wstring& folder) override;
  void HoldFolders(const InstallTarget& target, Reply<FolderHold> done) override;
  void RemoveBackupCopy(const InstallTarget& target) override;
  void CommitStaged(const InstallTarget& target, std::shared_ptr<InstallFolderHold> hold, BeforeFilesChange before,
                    Reply<ExtractOutcome> done) override;
  void Extract(const InstallTarget& target, std::shared_ptr<InstallFolderHold> hold, BeforeFilesChange before,
               std::shared_ptr<CHeldPackage> package, Reply<ExtractOutcome> done) override;
  void DiscardStaging(const InstallTarget& target) override;
  void WriteConfLanguage(const InstallTarget& target, const std::wstring& tag) override;
  void RunInstallers(const InstallTarget& target, std::shared_ptr<InstallFolderHold> hold, std::function<void()> ended,
                     Reply<InstallStepsResult> done) override;
  void Register(const InstallTarget& target, bool shortcut) override;
  bool StartPlayer(const InstallTarget& target) override;
  void CleanPackageFolder(const std::wstring& folder) override;
  void RemoveOtherPackages(const std::wstring& folder, const std::wstring& keep) override;
  void RestartWindows() override;

  // A test program's knob: the free bytes it makes a volume show.
  std::function<uint64_t(const std::wstring& folder, uint64_t real)> adjustFreeBytes;

 private:
  const RunSettings settings_;
};

// The program's parts around `effects`: the real transport, package store
// and UI clock; the package unpacks while it arrives unless "-nooverlap".
FlowParts ProgramFlowParts(const RunSettings& settings, FlowEffects* effects);
