// Starts the vendor stand-in (tools/standin/standin.py, a Linux python3
// process) from a test running under Wine, talks to it and stops it. Any test
// may use it: link plovex_standin_test_support.
//
//   standin_test::StandIn standin({"--fault", "code1"});
//   ASSERT_TRUE(standin.Start()) << standin.error();
//   ... point the code under test at standin.Url("") ...
//   Json::Value records = standin.Records();
//
// The stand-in never outlives the test process: it holds a lease connection
// and stops when that closes, however the test ends.
#pragma once
#include <json/json.h>
#include <string>
#include <vector>

#include "tests/support/python_service.h"

namespace standin_test {

using test_support::EnvText;
using test_support::HttpAnswer;
using test_support::HttpRequest;
using test_support::WindowsPathOf;
// The sample package and its MD5 file in the build folder (Linux paths).
std::string SamplePackageLinuxPath();
std::string SamplePackageMd5LinuxPath();

// Unpacks a 7z archive into a folder with the 7-Zip console the build
// carries; true when it exited with 0.
bool ExtractArchive(const std::wstring& archive, const std::wstring& folder);

class StandIn {
 public:
  // Extra command-line arguments of the stand-in (faults and so on); the
  // sample package is served unless "--package" is among them.
  explicit StandIn(std::vector<std::string> args = {});

  // Starts it and waits for its port. With `wait_until_listening` it also
  // waits until it accepts connections (and holds the lease); without, call
  // WaitUntilListening later (a stand-in told to be unreachable at first).
  bool Start(bool wait_until_listening = true);
  bool WaitUntilListening() { return service_.WaitUntilListening(); }
  void Stop() { service_.Stop(); }
  const std::string& error() const { return service_.error(); }

  int port() const { return service_.port(); }
  // "http://127.0.0.1:<port>" + path_and_query.
  std::string Url(const std::string& path_and_query) const { return service_.Url(path_and_query); }
  std::string InfoUrl(const std::string& query) const;

  // POST /_standin/config with a JSON object of fault settings.
  bool Configure(const std::string& json);
  bool Clear();
  // {"info": [...], "package": [...], "uploads": [...]}
  Json::Value Records();
  // {"port", "package_url", "size", "md5", "config", "package_bytes",
  // "package_inflight"}; `settled`: once no package answer is being sent
  // (a killed program's connections end a moment after it), at most 30 s.
  Json::Value State(bool settled = false);

 private:
  std::vector<std::string> args_;
  test_support::PythonService service_;
};

Json::Value ParseJson(const std::string& text, bool* ok = nullptr);

}  // namespace standin_test
