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
#include <stdint.h>
#include <map>
#include <string>
#include <vector>

namespace standin_test {

struct HttpAnswer {
  long status = -1;  // -1: no HTTP answer (refused, closed, ...)
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};
// One request with libcurl; `range` ("100-", "0-99") adds a Range header.
HttpAnswer HttpRequest(const std::string& method, const std::string& url,
                       const std::string& body = std::string(), const std::string& range = std::string());

// A Linux path as a Wine program sees it (Z:\...).
std::string WindowsPathOf(const std::string& linux_path);
std::string EnvText(const char* name);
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
  ~StandIn();  // stops the stand-in

  // Starts it and waits for its port. With `wait_until_listening` it also
  // waits until it accepts connections (and holds the lease); without, call
  // WaitUntilListening later (a stand-in told to be unreachable at first).
  bool Start(bool wait_until_listening = true);
  bool WaitUntilListening();
  void Stop();
  const std::string& error() const { return error_; }

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path_and_query.
  std::string Url(const std::string& path_and_query) const;
  std::string InfoUrl(const std::string& query) const;

  // POST /_standin/config with a JSON object of fault settings.
  bool Configure(const std::string& json);
  bool Clear();
  // {"info": [...], "package": [...], "uploads": [...]}
  Json::Value Records();
  // {"port", "package_url", "size", "md5", "config"}
  Json::Value State();

 private:
  bool OpenLease();

  std::vector<std::string> args_;
  std::string port_file_;  // Windows path
  std::string log_file_;   // Linux path
  std::string error_;
  int port_ = 0;
  uintptr_t lease_ = 0;
};

Json::Value ParseJson(const std::string& text, bool* ok = nullptr);

}  // namespace standin_test
