// Starts the test collector (tools/collector/collector.py, a Linux python3
// process) from a test running under Wine, talks to it over HTTP and stops it.
#pragma once
#include <json/json.h>
#include <stdint.h>
#include <string>

namespace analytics_test {

// The HTTP answer of a request the test makes itself.
struct HttpAnswer {
  long status = -1;
  std::string body;
};
HttpAnswer HttpRequest(const std::string& method, const std::string& url,
                       const std::string& body = std::string());

// A Linux path as a Wine program sees it (Z:\...).
std::string WindowsPathOf(const std::string& linux_path);

class CollectorProcess {
 public:
  CollectorProcess();
  ~CollectorProcess();  // asks the collector to stop

  // False when the collector did not come up; error() says why.
  bool Start();
  const std::string& error() const { return error_; }
  int port() const { return port_; }

  // "http://127.0.0.1:<port>" + path_and_query.
  std::string Url(const std::string& path_and_query) const;
  // The upload address the installer uses: path "/sa", query "project=default".
  std::string UploadUrl() const { return Url("/sa?project=default"); }

  // Answer later uploads with this status; 0: hold them without an answer.
  bool SetAnswer(int status);
  bool Clear();
  // {"requests": [{"path", "query", "user_agent", "content_type", "body",
  //   "fields", "batch", "records", "error", "answered"}, ...]}
  Json::Value Requests();

 private:
  bool OpenLease();
  void Stop();

  std::string port_file_;  // Windows path
  std::string error_;
  int port_ = 0;
  uintptr_t lease_ = 0;  // socket of the lease connection
};

}  // namespace analytics_test
