// Collects what the code under test writes to standard error.
#pragma once
#include <string>

namespace analytics_test {

class StderrCapture {
 public:
  StderrCapture();   // starts capturing
  ~StderrCapture();  // stops, if still capturing
  // Stops capturing and returns everything written meanwhile.
  std::string Finish();

 private:
  int saved_fd_ = -1;
  std::string path_;
};

}  // namespace analytics_test
