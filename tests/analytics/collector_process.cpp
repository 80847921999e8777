/*
 * Drives a Python collector service over HTTP: SetAnswer and Clear post control requests under
 * /_collector/, and Requests fetches the recorded uploads, reporting failure as false or as a null
 * JSON value.
 */
#include "collector_process.h"

#include <sstream>

namespace analytics_test {

CollectorProcess::CollectorProcess() : service_("tools/collector/collector.py", "analytics-collector", "/_collector/") {}

bool CollectorProcess::SetAnswer(int status) {
  // Status 0 is sent as none, any other code as its digits, so 503 goes out as 503.
  std::string value = status == 0 ? "none" : std::to_string(status);
  return HttpRequest("POST", Url("/_collector/answer?status=" + value)).status == 200;
}

bool CollectorProcess::Clear() { return HttpRequest("POST", Url("/_collector/clear")).status == 200; }

Json::Value CollectorProcess::Requests() {
  HttpAnswer answer = HttpRequest("GET", Url("/_collector/records"));
  Json::Value root;
  if (answer.status != 200) return root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(answer.body);
  if (!Json::parseFromStream(builder, in, &root, &errors)) return Json::Value();
  return root["requests"];
}

}  // namespace analytics_test
