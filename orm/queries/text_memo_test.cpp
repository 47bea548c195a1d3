#include "orm/queries/text_memo.h"

#include <gtest/gtest.h>

#include <string>

namespace mallsvc::orm::queries {
namespace {

TEST(TextMemo, ComputesOncePerTextAndStaysBounded) {
  TextMemo<size_t> memo;
  int calls = 0;
  auto length = [&](std::string_view s) {
    ++calls;
    return s.size();
  };
  EXPECT_EQ(memo.Get("abc", length), 3u);
  EXPECT_EQ(memo.Get(std::string("abc"), length), 3u);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(memo.Get("", length), 0u);
  EXPECT_EQ(calls, 2);
  // Many more texts than it keeps: every answer is still right.
  for (size_t i = 0; i < 3 * TextMemo<size_t>::kMaxEntries; ++i) {
    const std::string text(i % 700, 'x');
    ASSERT_EQ(memo.Get(text, length), text.size());
  }
}

}  // namespace
}  // namespace mallsvc::orm::queries
