// Runs the downloader (its test build with the flow's trace) from a test
// under Wine, reads its trace, clicks its controls the way a user's mouse
// does, and prepares and inspects the machine state it changes.
#pragma once
#include <windows.h>
#include <json/json.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace flow_test {

std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& text);

class FlowProgram {
 public:
  explicit FlowProgram(const std::string& name);
  ~FlowProgram();  // ends the program if it still runs

  // Starts the program with `args` and the extra environment `env` (the
  // trace file is added).
  bool Start(const std::vector<std::wstring>& args, const std::map<std::string, std::string>& env);
  // Every trace line so far.
  std::vector<Json::Value> Events() const;
  // Waits for the first event named `name` (after `skip` events of that name)
  // that satisfies `accept`; false after `timeout_s`.
  bool WaitFor(const std::string& name, Json::Value* event, int timeout_s,
               const std::function<bool(const Json::Value&)>& accept = nullptr);
  bool HasEvent(const std::string& name) const;
  // The prompts shown, in order.
  std::vector<Json::Value> Prompts() const;
  // A left click in the middle of the control, as the latest event shows it.
  bool Click(const std::string& control_id);
  // Posts a message to the main window.
  bool Post(UINT msg, WPARAM wParam, LPARAM lParam);
  HWND Window() const;
  bool WaitForExit(int timeout_s, DWORD* exit_code = nullptr);
  bool Running() const;
  void Kill();
  DWORD pid() const { return pid_; }
  const std::string& trace_path() const { return trace_; }

 private:
  std::string trace_;  // Windows path
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// The machine state the program reads and writes.
std::wstring LocalAppData();
std::wstring DataFolder();          // LocalAppData\Plovex
std::wstring PackageFolder();       // the work area's PlovexPackFileder
std::wstring DesktopShortcut();     // desktop\Plovex.lnk
std::wstring ConfIni();
std::string ConfValue(const char* key);
// Both log files of the downloader, one after the other.
std::string LogText();
int CountOf(const std::string& text, const std::string& part);

// Registry records of the product, as the 32-bit program sees them.
std::wstring SetupInstallPath();
std::wstring UninstallValue(const wchar_t* name);
void WriteSetupInstallPath(const std::wstring& path);
void RemoveProductRegistry();

// Ends running sample players and clears the product's files, records and
// data so that the next run starts from a clean machine.
void StopSamplePlayers();
void ResetMachine(const std::wstring& install_root);
using test_support::RemoveTree;
bool FileExists(const std::wstring& path);
bool FolderExists(const std::wstring& path);
std::string ReadFile(const std::wstring& path);
bool WriteFileText(const std::wstring& path, const std::string& text);
std::vector<std::wstring> FilesIn(const std::wstring& folder);
// Waits until `done()` holds, looking again each time a name, size or write
// time changes anywhere under `folder` (which must exist); false when
// `timeout_ms` pass first.
bool WaitForChangeUnder(const std::wstring& folder, int timeout_ms, const std::function<bool()>& done);

// The "action" values of the analytics records the stand-in received, in
// order, and the records themselves.
std::vector<Json::Value> AnalyticsRecords(const Json::Value& standin_records);
std::vector<std::string> Actions(const Json::Value& standin_records);

}  // namespace flow_test
