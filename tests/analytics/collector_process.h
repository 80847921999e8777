// Starts the test collector (tools/collector/collector.py, a Linux python3
// process) from a test running under Wine, talks to it over HTTP and stops it.
#pragma once
#include <json/json.h>
#include <string>

#include "tests/support/python_service.h"

namespace analytics_test {

using test_support::HttpAnswer;
using test_support::HttpRequest;
using test_support::WindowsPathOf;

class CollectorProcess {
 public:
  CollectorProcess();

  // False when the collector did not come up; error() says why.
  bool Start() { return service_.Start({}); }
  const std::string& error() const { return service_.error(); }
  int port() const { return service_.port(); }

  // "http://127.0.0.1:<port>" + path_and_query.
  std::string Url(const std::string& path_and_query) const { return service_.Url(path_and_query); }
  // The upload address the installer uses: path "/sa", query "project=default".
  std::string UploadUrl() const { return Url("/sa?project=default"); }

  // Answer later uploads with this status; 0: hold them without an answer.
  bool SetAnswer(int status);
  bool Clear();
  // {"requests": [{"path", "query", "user_agent", "content_type", "body",
  //   "fields", "batch", "records", "error", "answered"}, ...]}
  Json::Value Requests();

 private:
  test_support::PythonService service_;
};

}  // namespace analytics_test
