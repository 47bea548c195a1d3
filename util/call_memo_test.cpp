#include "util/call_memo.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace mallsvc::util {
namespace {

// Keeps the text `v` under `key` in `space` as a read sent after `writes`.
bool KeepText(CallMemo& memo, std::string_view space, std::string_view key, std::string v,
              uint64_t writes) {
  return CallMemo::Fresh(memo, space, key, writes).KeepCopy(v);
}
bool KeepText(CallMemo& memo, std::string_view space, std::string_view key, std::string v) {
  return KeepText(memo, space, key, std::move(v), memo.Writes());
}

TEST(CallMemo, KeepsAnswersBySpaceAndKeyAndForgetsASpaceOnAWrite) {
  CallMemo memo;
  ASSERT_TRUE(KeepText(memo, "a", "GET", "1"));
  ASSERT_TRUE(KeepText(memo, "b", "GET", "2"));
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
  EXPECT_FALSE(KeepText(memo, "a", "GET", "stale?", before));
  EXPECT_EQ(memo.Find<std::string>("a", "GET"), nullptr);
  EXPECT_TRUE(KeepText(memo, "a", "GET", "fresh"));
  // Room made before the write is given back.
  CallMemo::Fresh fresh(memo, "a", "GET", memo.Writes());
  ASSERT_TRUE(fresh.Room(1000));
  const size_t with_room = memo.held();
  memo.Forget("b");
  EXPECT_FALSE(fresh.Keep(std::make_shared<const std::string>("late"), 1000));
  EXPECT_LT(memo.held(), with_room);
}

// The rule of both seams: sent once, kept when it succeeds, and nothing kept
// of a read that a write of the call overtook.
TEST(CallMemo, ReadsThroughOnceAndKeepsOnlyWhatNoWriteOvertook) {
  CallMemo memo;
  int sent = 0;
  auto read = [&](Result<std::string> answer, const std::function<void()>& meanwhile = {}) {
    return memo.ReadThroughCopied<std::string>("redis:k", "GET", [&]() -> Result<std::string> {
      ++sent;
      if (meanwhile) meanwhile();
      return answer;
    });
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
  const std::string answer(400, 'x');
  CallMemo probe;
  ASSERT_TRUE(KeepText(probe, "a", "k", answer));
  const size_t one = probe.held();  // one answer in a space of its own

  CallMemo memo(2 * one + one / 2);
  EXPECT_TRUE(KeepText(memo, "a", "k", answer));
  EXPECT_TRUE(KeepText(memo, "b", "k", answer));
  EXPECT_EQ(memo.held(), 2 * one);
  EXPECT_FALSE(KeepText(memo, "c", "k", answer));
  EXPECT_EQ(memo.Find<std::string>("c", "k"), nullptr);
  EXPECT_FALSE(CallMemo::Fresh(memo, "d", "k", memo.Writes()).Room(size_t{1} << 40));
  EXPECT_EQ(memo.held(), 2 * one);  // a refused room holds nothing

  // Forgetting frees room; replacing an answer counts the new one only.
  memo.Forget("a");
  EXPECT_TRUE(KeepText(memo, "c", "k", answer));
  EXPECT_EQ(memo.held(), 2 * one);
  memo.Forget("b");
  EXPECT_TRUE(KeepText(memo, "c", "k", answer));
  EXPECT_EQ(memo.held(), one);
}

// All calls' memos share one bound: a call's memo with room of its own keeps
// nothing once the others hold the total, and what a memo held is given back
// when it forgets and when it goes.
TEST(CallMemo, AllCallsTogetherHoldNoMoreThanTheirTotal) {
  const std::string answer(1000, 'x');
  CallMemo probe;
  ASSERT_TRUE(KeepText(probe, "a", "k", answer));
  const size_t one = probe.held();

  auto total = std::make_shared<ByteBudget>(3 * one);
  auto first = std::make_unique<CallMemo>(CallMemo::kDefaultBudget, total);
  CallMemo second(CallMemo::kDefaultBudget, total);
  EXPECT_TRUE(KeepText(*first, "a", "k", answer));
  EXPECT_TRUE(KeepText(*first, "b", "k", answer));
  EXPECT_TRUE(KeepText(second, "a", "k", answer));
  EXPECT_EQ(total->used(), 3 * one);
  EXPECT_FALSE(KeepText(second, "b", "k", answer));
  EXPECT_EQ(total->used(), 3 * one);

  first->Forget("a");
  EXPECT_TRUE(KeepText(second, "b", "k", answer));
  first.reset();  // the call ends
  EXPECT_EQ(total->used(), 2 * one);
  EXPECT_TRUE(KeepText(second, "c", "k", answer));

  // A total of nothing keeps nothing: the memo is off.
  CallMemo off(CallMemo::kDefaultBudget, std::make_shared<ByteBudget>(0));
  EXPECT_FALSE(KeepText(off, "a", "k", "v"));
  EXPECT_EQ(off.held(), 0u);
}

}  // namespace
}  // namespace mallsvc::util
