#include "installer/staging/extract_step.h"

#include <windows.h>

#include "base/closure.h"
#include "base/file_kind.h"
#include "base/message_loop.h"
#include "base/post_task_and_reply.h"
#include "base/text_conversion.h"
#include "base/thread.h"
#include "installer/flow_log.h"
#include "installer/steps/install_steps.h"
#include "installer/staging/staged_install.h"
#include "log/log.h"
#include "system/admin_folder.h"
#include "system/archive/archive_extract.h"
#include "system/embedded_tools.h"
#include "system/file_util.h"

namespace {

const int kToolTimeoutMs = 600000;

// The tool's wording for a file it could not replace; older builds wrote
// "Can not", newer ones "Cannot".
bool ReportsUndeletable(const std::string& line) {
  return line.find("Can not delete output file") != std::string::npos ||
         line.find("Cannot delete output file") != std::string::npos;
}

}  // namespace

std::string CollectUndeletableFiles(const std::string& tool_output, const std::vector<std::string>& locked_files,
                                    bool* locked_hit) {
  *locked_hit = false;
  std::string list;
  size_t start = 0;
  while (start < tool_output.size()) {
    size_t end = tool_output.find('\n', start);
    if (end == std::string::npos) end = tool_output.size();
    std::string line = tool_output.substr(start, end - start);
    start = end + 1;
    if (!ReportsUndeletable(line)) continue;
    // The tool's console output ends its lines with CR LF.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    size_t slash = line.rfind('\\');
    std::string name = slash == std::string::npos ? line : line.substr(slash + 1);
    list += name + ",";
    for (const auto& locked : locked_files) {
      if (name == locked) {
        *locked_hit = true;
        return list;
      }
    }
  }
  return list;
}

CExtractStep::CExtractStep(base::WeakPtr<ExtractStepDelegate> delegate, const InstallTarget& target,
                           std::function<void()> before_files_change)
    : delegate_(delegate), stop_processes_(std::move(before_files_change)), target_(target) {}

void CExtractStep::Start() {
  base::scoped_refptr<CExtractStep> self(this);
  base::PostTaskAndReplyWithResult(
      base::THREAD_FILE,
      [self] {
        ExtractOutcome outcome;
        outcome.success = self->Run(&outcome.errorCode);
        return outcome;
      },
      delegate_, &ExtractStepDelegate::OnExtractFinished);
}

bool CExtractStep::Run(int* error_code) {
  *error_code = 0;
  if (stop_processes_)
    stop_processes_();
  else
    StopProductProcesses(target_);

  std::shared_ptr<CHeldPackage> package = std::move(package_);
  const std::wstring path = package ? package->path() : packageFile_;
  const std::wstring folder = target_.folder;
  SIMLOG_ALWAYS(kFlowLogSource, "Start Extract File");
  SIMLOG_DEBUG(kFlowLogSource, "Extract file path:%s, install path%s", WideToAnsi(path).c_str(),
               WideToAnsi(folder).c_str());

  // The folder was checked and held before the download; one that is gone
  // since (or was never held) is not made again here: whoever removed it
  // may have put something in its place.
  if (!InstallFoldersHeld(folder)) {
    std::wstring refused;
    AdminFolderStatus status = HoldInstallFolders(folder, false, &refused);
    if (status != AdminFolderStatus::kHeld) {
      *error_code = kExtractNoOutputFolder;
      SIMLOG_ALWAYS(kFlowLogSource, "Un7z failed:%d, install folder %s:%s", *error_code,
                    AdminFolderStatusText(status), WideToAnsi(refused).c_str());
      return false;
    }
  }
  bool exists = !path.empty() && PathExists(path);
  if (!exists) SIMLOG_ALWAYS(kFlowLogSource, "%s is not exist", WideToAnsi(path).c_str());

  if (!package && exists) package = CHeldPackage::Open(path);
  if (!package) {
    // A package that cannot be held may still be written by someone: none
    // of its bytes are used.
    *error_code = exists ? kExtractCannotOpenArchive : kExtractNoArchive;
    SIMLOG_ALWAYS(kFlowLogSource, "Un7z start");
    SIMLOG_ALWAYS(kFlowLogSource, "Un7z failed:%d, package cannot be held", *error_code);
    return false;
  }
  // The attempts unpack into the staging folder; the earlier installation
  // changes only when one of them succeeded, by the commit's renames.
  std::wstring why;
  if (PrepareStaging(folder, target_.product.lockedFiles, &why) != StagingStatus::kReady) {
    *error_code = kExtractNoOutputFolder;
    SIMLOG_ALWAYS(kFlowLogSource, "Un7z failed:%d, staging folder:%s", *error_code, WideToAnsi(why).c_str());
    return false;
  }
  if (!RunAttempts(*package, StagingFolderOf(folder), error_code)) {
    DiscardStaging(folder);
    return false;
  }
  if (!CommitOrDiscardStaging(folder, target_.product.lockedFiles)) {
    *error_code = kExtractFailed;
    return false;
  }
  return true;
}

bool CExtractStep::RunAttempts(const CHeldPackage& package, const std::wstring& folder, int* error_code) {
  SIMLOG_ALWAYS(kFlowLogSource, "Un7z start");
  // Blocks decoded ahead wait in the protected work area; without one every
  // block is decoded in order.
  if (ExtractHeldPackage(package.handle(), folder, target_.folders.work, error_code)) return true;
  if (*error_code == kExtractUnsafeArchive) {
    // A name that leads out of the folder is an attack, not a locked file:
    // the tool would unpack the same archive under cleaned names.
    SIMLOG_ALWAYS(kFlowLogSource, "Un7z failed:%d, unsafe archive", *error_code);
    return false;
  }
  SIMLOG_ALWAYS(kFlowLogSource, "Un7z failed:%d, once again!", *error_code);

  // The tool reads the package by its path, while the hold keeps the file
  // as it was checked.
  ExtractSevenZipTool(target_.folders.sevenZipTool);
  std::string output;
  if (RunTool(package.path(), folder, &output)) return true;

  // Files the tool could not replace (a product file still in use) leave the
  // rest of the installation intact: they stay as they were.
  if (output.empty()) {
    SIMLOG_ALWAYS(kFlowLogSource, "There is no output!");
  } else {
    bool locked_hit = false;
    std::string list = CollectUndeletableFiles(output, target_.product.lockedFiles, &locked_hit);
    if (!list.empty()) {
      SIMLOG_ALWAYS(kFlowLogSource, "Can not delete:%s", list.c_str());
      if (locked_hit) SIMLOG_ALWAYS(kFlowLogSource, "err output:%s", output.c_str());
      return true;
    }
    SIMLOG_ALWAYS(kFlowLogSource, "err file is null!");
  }
  // A package appended to the program file would be unverified bytes: this
  // build carries none, and nothing unverified is extracted.
  SIMLOG_ALWAYS(kFlowLogSource, "no verified package in the program file");
  return false;
}

bool CExtractStep::RunTool(const std::wstring& archive, const std::wstring& folder, std::string* output) {
  DWORD exit_code = static_cast<DWORD>(-1);  // stays so when the tool does not start
  std::string errors;
  // Empty when a path cannot be put on a command line safely.
  const std::wstring arguments = SevenZipExtractArguments(archive, folder);
  bool ran = !arguments.empty() && RunEmbeddedTool(kSevenZipToolResource, target_.folders.sevenZipTool, arguments,
                                                   kToolTimeoutMs, &exit_code, output, &errors);
  // The tool reports files it cannot replace on its error stream.
  output->append(errors);
  SIMLOG_ALWAYS(kFlowLogSource, "unzip exit_code::%d", static_cast<int>(exit_code));
  return ran && exit_code == 0;
}
