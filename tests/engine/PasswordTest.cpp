#include "archive/Password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/TestSupport.h"

using namespace archive;

namespace {

// Bytes as given: no conversion, no end at a NUL.
TEST(Password, HoldsTheBytesAsGiven) {
  const std::string text("gr\xC3\xBC\xC3\x9F\0x", 7);
  const Password password(text);
  EXPECT_TRUE(std::ranges::equal(password.Data(), ToBytes(text)));
  EXPECT_TRUE(Password().Empty());
  EXPECT_TRUE(Password("").Data().empty());
}

// A move hands the bytes over and leaves the source empty; assigning drops what the target held.
TEST(Password, MovesAndClears) {
  Password first("first");
  Password second(std::move(first));
  EXPECT_TRUE(first.Empty());
  EXPECT_TRUE(std::ranges::equal(second.Data(), ToBytes("first")));
  Password third("third");
  third = std::move(second);
  EXPECT_TRUE(second.Empty());
  EXPECT_TRUE(std::ranges::equal(third.Data(), ToBytes("first")));
  third.Clear();
  EXPECT_TRUE(third.Empty());
  EXPECT_TRUE(third.Data().empty());
}

}  // namespace
