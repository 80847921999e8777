#include "standin_process.h"

#include <windows.h>
#include <algorithm>
#include <sstream>

#include "system/process_util.h"

namespace standin_test {

std::string SamplePackageLinuxPath() { return EnvText("PLOVEX_BINARY_DIR") + "/product/PlovexPackage.7z"; }
std::string SamplePackageMd5LinuxPath() { return EnvText("PLOVEX_BINARY_DIR") + "/product/PlovexPackage.md5"; }

Json::Value ParseJson(const std::string& text, bool* ok) {
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  Json::Value root;
  bool parsed = Json::parseFromStream(builder, in, &root, &errors);
  if (ok) *ok = parsed;
  // On a parse error the result is a null value, not a partly filled root; *ok reports the outcome
  // only when ok is given.
  return parsed ? root : Json::Value();
}

bool ExtractArchive(const std::wstring& archive, const std::wstring& folder) {
  std::wstring tool = test_support::Wide(WindowsPathOf(PLOVEX_TEST_SEVENZA));
  std::wstring line = L"\"" + tool + L"\" x -y \"" + archive + L"\" -o\"" + folder + L"\" -r";
  // Starts nonzero so that success needs the tool to report 0.
  DWORD code = 1;
  return RunWithPipe(line, 300000, &code, nullptr, nullptr) && code == 0;
}

StandIn::StandIn(std::vector<std::string> args)
    : args_(std::move(args)), service_("tools/standin/standin.py", "standin", "/_standin/") {}

bool StandIn::Start(bool wait_until_listening) {
  std::vector<std::string> args = {"--detach", "--port", "0"};
  // Only an argument exactly equal to "--package" suppresses the default package.
  if (std::find(args_.begin(), args_.end(), "--package") == args_.end()) {
    args.push_back("--package");
    args.push_back(SamplePackageLinuxPath());
  }
  // The caller's arguments follow the defaults.
  args.insert(args.end(), args_.begin(), args_.end());
  return service_.Start(args, wait_until_listening);
}

std::string StandIn::InfoUrl(const std::string& query) const {
  return Url("/downloder/2.0/infoV2?" + query);
}

bool StandIn::Configure(const std::string& json) {
  return HttpRequest("POST", Url("/_standin/config"), json).status == 200;
}

bool StandIn::Clear() { return HttpRequest("POST", Url("/_standin/clear")).status == 200; }

Json::Value StandIn::Records() {
  HttpAnswer answer = HttpRequest("GET", Url("/_standin/records"));
  return answer.status == 200 ? ParseJson(answer.body) : Json::Value();
}

Json::Value StandIn::State(bool settled) {
  HttpAnswer answer = HttpRequest("GET", Url(settled ? "/_standin/state?settled=1" : "/_standin/state"));
  return answer.status == 200 ? ParseJson(answer.body) : Json::Value();
}

}  // namespace standin_test
