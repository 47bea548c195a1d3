#include "util/call_memo.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace mallsvc::util {
namespace {

std::shared_ptr<const std::string> Text(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}

TEST(CallMemo, KeepsAnswersBySpaceAndKeyAndForgetsASpaceOnAWrite) {
  CallMemo memo;
  ASSERT_TRUE(memo.Keep("a", "GET", Text("1"), 1, memo.Writes()));
  ASSERT_TRUE(memo.Keep("b", "GET", Text("2"), 1, memo.Writes()));
  EXPECT_EQ(*memo.Find<std::string>("a", "GET"), "1");
  EXPECT_EQ(memo.Find<std::string>("a", "HGETALL"), nullptr);
  EXPECT_EQ(memo.Find<int>("a", "GET"), nullptr);  // kept as another type

  memo.Forget("a");
  EXPECT_EQ(memo.Find<std::string>("a", "GET"), nullptr);
  EXPECT_EQ(*memo.Find<std::string>("b", "GET"), "2");
  memo.Forget("b");
  EXPECT_EQ(memo.held(), 0u);
}

TEST(CallMemo, AnAnswerReadWhileAWriteWasMadeIsNotKept) {
  CallMemo memo;
  const uint64_t before = memo.Writes();
  memo.Forget("other");
  EXPECT_FALSE(memo.Keep("a", "GET", Text("stale?"), 6, before));
  EXPECT_EQ(memo.Find<std::string>("a", "GET"), nullptr);
  EXPECT_TRUE(memo.Keep("a", "GET", Text("fresh"), 5, memo.Writes()));
}

// The rule of both seams: sent once, kept when it succeeds, and nothing kept
// of a read that a write of the call overtook.
TEST(CallMemo, ReadsThroughOnceAndKeepsOnlyWhatNoWriteOvertook) {
  CallMemo memo;
  int sent = 0;
  auto read = [&](Result<std::string> answer, const std::function<void()>& meanwhile = {}) {
    return memo.ReadThroughCopied<std::string>(
        "redis:k", "GET",
        [&]() -> Result<std::string> {
          ++sent;
          if (meanwhile) meanwhile();
          return answer;
        },
        [](const std::string& s) { return s.size(); });
  };
  EXPECT_EQ(read(Error::New("down")).error().Text(), "down");
  EXPECT_EQ(*read(std::string("v1")), "v1");
  EXPECT_EQ(*read(std::string("not sent")), "v1");
  EXPECT_EQ(sent, 2);

  memo.Forget("redis:k");
  EXPECT_EQ(*read(std::string("v2"), [&] { memo.Forget("redis:other"); }), "v2");
  EXPECT_EQ(*read(std::string("v3")), "v3");  // v2 was not kept
  EXPECT_EQ(*read(std::string("not sent")), "v3");
  EXPECT_EQ(sent, 4);
}

TEST(CallMemo, StopsRememberingPastItsBudget) {
  const size_t entry = 100 + 1 + 1 + CallMemo::kEntryOverhead;  // answer, space, key, overhead
  CallMemo memo(2 * entry + 10);
  EXPECT_TRUE(memo.Keep("a", "k", Text("x"), 100, memo.Writes()));
  EXPECT_TRUE(memo.Keep("b", "k", Text("y"), 100, memo.Writes()));
  EXPECT_EQ(memo.held(), 2 * entry);
  EXPECT_FALSE(memo.Fits(100, 2));
  EXPECT_FALSE(memo.Keep("c", "k", Text("z"), 100, memo.Writes()));
  EXPECT_EQ(memo.Find<std::string>("c", "k"), nullptr);
  EXPECT_FALSE(memo.Keep("d", "k", Text("w"), size_t{1} << 40, memo.Writes()));

  // Replacing an answer counts the new one only; forgetting frees room.
  EXPECT_TRUE(memo.Keep("a", "k", Text("x2"), 100, memo.Writes()));
  EXPECT_EQ(memo.held(), 2 * entry);
  memo.Forget("a");
  EXPECT_TRUE(memo.Keep("c", "k", Text("z"), 100, memo.Writes()));
  EXPECT_LE(memo.held(), memo.budget());
}

}  // namespace
}  // namespace mallsvc::util
