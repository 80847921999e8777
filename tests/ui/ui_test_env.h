// Drawing resources for the whole test program, and a UI loop per test.
#pragma once
#include <gtest/gtest.h>
#include "base/message_loop.h"
#include "ui/gdi_resource.h"

namespace uitest {

class DrawingEnvironment : public testing::Environment {
 public:
  void SetUp() override { GDIResource().Initialize(L"ui tests"); }
  void TearDown() override { GDIResource().Shutdown(); }
};

// Every UI test runs on a thread with a UI message loop, as the program does.
class UiTest : public testing::Test {
 protected:
  base::MessageLoop loop_{base::MessageLoop::TYPE_UI};
};

}  // namespace uitest

#define UI_TEST_ENVIRONMENT() \
  static testing::Environment* const ui_test_environment_ = \
      testing::AddGlobalTestEnvironment(new uitest::DrawingEnvironment)
