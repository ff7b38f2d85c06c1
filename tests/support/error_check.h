// gtest's view of a platform::Error: ASSERT_TRUE(Succeeded(f())) says which
// call failed on which path, where checking ok() would only say "false".
#pragma once

#include <gtest/gtest.h>

#include "platform/error.h"

inline ::testing::AssertionResult Succeeded(const platform::Error& err) {
  if (err.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << err.Describe();
}
