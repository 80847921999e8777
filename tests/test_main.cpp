// Test entry: the process-wide at-exit registry lives around all tests, as in
// the program itself.
#include <gtest/gtest.h>
#include "base/at_exit.h"

int main(int argc, char** argv) {
  base::AtExitRegistry at_exit;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
