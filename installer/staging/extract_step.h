// The package extraction step of the installation: on the file thread it
// unpacks the downloaded package into the installation folder, first in
// process, then with the embedded 7-Zip tool (whose complaints about files it
// cannot replace are analysed). Every attempt reads the one package file the
// step holds (deny-write, deny-delete) from before the first attempt to the
// end: the verified package when the flow hands it over. The program file
// itself carries no verified package, so no attempt reads it. The result
// goes to the install flow on the UI thread.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ref_counted.h"
#include "base/weak_ptr.h"
#include "installer/install_target.h"
#include "installer/cache/package_hold.h"

// How the step ended. `errorCode` is the in-process extractor's code (0 when
// that attempt succeeded).
struct ExtractOutcome {
  bool success = false;
  int errorCode = 0;
};

// Implemented by the install flow; called on the UI thread.
class ExtractStepDelegate {
 public:
  virtual void OnExtractFinished(ExtractOutcome outcome) = 0;

 protected:
  virtual ~ExtractStepDelegate() = default;
};

// The names of the files that 7-Zip reported it could not replace, each
// followed by a comma, from its output; `locked_hit` tells whether one of
// `locked_files` was among them (collection stops at that one).
std::string CollectUndeletableFiles(const std::string& tool_output, const std::vector<std::string>& locked_files,
                                    bool* locked_hit);

class CExtractStep : public base::RefCountedThreadSafe<CExtractStep> {
 public:
  // The step first runs `before_files_change` on the file thread (the
  // product's processes stop), or when that is empty the process stop of
  // the installation steps (StopProductProcesses).
  CExtractStep(base::WeakPtr<ExtractStepDelegate> delegate, const InstallTarget& target,
               std::function<void()> before_files_change = nullptr);

  // The package the attempts read (the one whose MD5 was checked), held
  // until the step ends.
  void SetPackage(std::shared_ptr<CHeldPackage> package) { package_ = std::move(package); }
  // Without a package handed over: the file the step holds itself.
  void SetPackageFile(const std::wstring& path) { packageFile_ = path; }

  // Any thread: the step runs on the file thread and posts its result to the
  // UI thread.
  void Start();

  // The attempts themselves, on the calling thread. True on success;
  // *error_code is the in-process code. The package is let go when it
  // returns.
  bool Run(int* error_code);

 private:
  friend struct base::DefaultRefCountedThreadSafeTraits<CExtractStep>;
  ~CExtractStep() = default;

  // One run of the 7-Zip tool; true for exit code 0. *output receives its
  // standard output followed by its error output.
  bool RunTool(const std::wstring& archive, const std::wstring& folder, std::string* output);

  bool RunAttempts(const CHeldPackage& package, const std::wstring& folder, int* error_code);

  base::WeakPtr<ExtractStepDelegate> delegate_;
  std::function<void()> stop_processes_;
  std::shared_ptr<CHeldPackage> package_;
  std::wstring packageFile_;
  // Taken where the step is made (the flow's thread), used on the file thread.
  const InstallTarget target_;
};
