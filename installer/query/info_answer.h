// What the download-information answer says, after the checks of its shape.
// The answer comes from the network: anything unexpected (size, depth, types)
// is a malformed answer, never a guess and never a crash.
#pragma once
#include <cstddef>
#include <string>

struct InfoAnswer {
  enum Status {
    kOk = 0,          // "code" 0 and "data" an object: the fields below are read
    kMalformed = 1,   // not JSON, not an object, too long or too deep, a member of the wrong type, a negative size or one beyond 32 bits
    kCodeNotZero = 2, // the service refused: `code` says why
    kNoData = 3,      // "data" missing, null or not an object
  };
  Status status = kMalformed;
  int code = 0;  // the answer's "code"
  bool hasFileInfo = false;
  std::string version;
  std::string size;  // decimal text
  std::string md5;
  std::string url;
  std::string lan;
};

// Answers longer or deeper than these are refused as malformed.
const size_t kInfoAnswerByteLimit = 64 * 1024;
const int kInfoAnswerDepthLimit = 16;

InfoAnswer ParseInfoAnswer(const std::string& body);
