// Test services written in python3 (tools/*/*.py), started as Linux
// processes from tests running under Wine, and plain HTTP requests to them.
//
// Wine starts a Linux program named by its Z: path, but its handle can be
// neither waited on nor used to end it: a service writes its port into a
// file, holds a lease connection for as long as the test keeps it, and stops
// on a shutdown request or when the lease closes, however the test ends.
#pragma once
#include <stdint.h>
#include <map>
#include <string>
#include <vector>

namespace test_support {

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
std::wstring Wide(const std::string& utf8);

class PythonService {
 public:
  // `script`: the script's path below the source folder; `name`: the folder
  // of the build tree that receives its port and log files; `control`: the
  // path prefix of its control requests ("/_standin/": lease, shutdown).
  PythonService(std::string script, std::string name, std::string control);
  ~PythonService();  // stops the service

  // Runs the script with `args` plus its port file, log and an idle timeout,
  // and waits for its port. With `wait_until_listening` it also waits until
  // the service accepts connections and holds the lease.
  bool Start(const std::vector<std::string>& args, bool wait_until_listening = true);
  bool WaitUntilListening();
  void Stop();

  const std::string& error() const { return error_; }
  int port() const { return port_; }
  const std::string& log_file() const { return log_file_; }
  // "http://127.0.0.1:<port>" + path_and_query.
  std::string Url(const std::string& path_and_query) const;

 private:
  bool OpenLease();

  std::string script_;
  std::string name_;
  std::string control_;
  std::string port_file_;  // Windows path
  std::string log_file_;   // Linux path
  std::string error_;
  int port_ = 0;
  uintptr_t lease_ = 0;  // socket of the lease connection
};

}  // namespace test_support
