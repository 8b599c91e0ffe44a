#include <gtest/gtest.h>

#include "model_state.h"
#include "run_control.h"

namespace {

TEST(RunControlTest, Placeholder) {
  ResetModelState();
  EXPECT_EQ(RunDepth(), 0);
}

}  // namespace
