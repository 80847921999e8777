#include "installer/query/info_answer.h"

#include <json/json.h>

#include <exception>
#include <memory>

#include "installer/cache/package_check.h"

InfoAnswer ParseInfoAnswer(const std::string& body) {
  InfoAnswer answer;
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  // The real answer is three levels deep; the reader recurses per level and
  // throws past its limit.
  builder["stackLimit"] = kInfoAnswerDepthLimit;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (body.size() > kInfoAnswerByteLimit) return answer;
  try {
    if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors) || !root.isObject()) return answer;
  } catch (const std::exception&) {
    return answer;
  }

  // A member of another type than the service sends is a malformed answer,
  // never a guess; so is a size beyond 32 bits.
  const Json::Value& code = root["code"];
  if (!code.isNull() && !code.isInt()) return answer;
  if (!code.isNull() && code.asInt() != 0) {
    answer.status = InfoAnswer::kCodeNotZero;
    answer.code = code.asInt();
    return answer;
  }
  const Json::Value& data = root["data"];
  if (!data.isObject()) {
    answer.status = InfoAnswer::kNoData;
    return answer;
  }
  auto text_of = [](const Json::Value& v, std::string* out) {
    if (v.isNull()) return true;
    if (!v.isString()) return false;
    *out = v.asString();
    return true;
  };
  const Json::Value& info = data["fileInfo"];
  if (info.isObject()) {
    answer.hasFileInfo = true;
    const Json::Value& size = info["size"];
    // A negative size names no package: it is the service's fault, not
    // the disk's.
    if (!size.isNull() && (!size.isInt() || size.asInt() < 0)) return answer;
    answer.size = std::to_string(size.isNull() ? 0 : size.asInt());
    if (!text_of(info["version"], &answer.version) || !text_of(info["md5"], &answer.md5) ||
        !text_of(info["url"], &answer.url))
      return answer;
    // The package is only ever used after its check: an answer that names
    // no MD5 to check against is of no use.
    if (!IsWellFormedMd5(answer.md5)) return answer;
  }
  if (!text_of(data["lan"], &answer.lan)) return answer;
  answer.status = InfoAnswer::kOk;
  return answer;
}
