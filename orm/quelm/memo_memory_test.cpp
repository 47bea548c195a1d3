// The memo's count of the bytes it holds, held against what the allocator
// really gives: for many small answers and for a large result set, and for
// answers that do not fit, which are never copied only to be dropped.
//
// This binary's global operator new and delete count, while a HeapCounter
// lives on the calling thread, the usable bytes of each block they hand out
// and take back. Under ThreadSanitizer, whose runtime defines them, they are
// not replaced and these tests are skipped (the binary's other tests run).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "orm/quelm/fake_executor.h"
#include "orm/quelm/memo_executor.h"
#include "testing/matchers.h"
#include "util/call_scope.h"
#include "util/redis_util/client.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MALL_NO_COUNTING_NEW 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define MALL_NO_COUNTING_NEW 1
#endif
#ifdef MALL_NO_COUNTING_NEW
#define SKIP_WITHOUT_COUNTING_NEW() GTEST_SKIP() << "the allocator's runtime owns operator new"
#else
#define SKIP_WITHOUT_COUNTING_NEW() (void)0
#endif

namespace mallsvc::orm::quelm {
namespace {

// The bytes allocated on this thread and not freed while it lives, and the
// most there were at once.
class HeapCounter {
 public:
  HeapCounter() { current = this; }
  ~HeapCounter() { current = nullptr; }
  HeapCounter(const HeapCounter&) = delete;
  HeapCounter& operator=(const HeapCounter&) = delete;
  int64_t live() const { return live_; }
  int64_t peak() const { return peak_; }

  static void Add(void* p) {
    if (current == nullptr || p == nullptr) return;
    current->live_ += static_cast<int64_t>(::malloc_usable_size(p));
    current->peak_ = std::max(current->peak_, current->live_);
  }
  static void Sub(void* p) {
    if (current != nullptr && p != nullptr) {
      current->live_ -= static_cast<int64_t>(::malloc_usable_size(p));
    }
  }

 private:
  static thread_local HeapCounter* current;
  int64_t live_ = 0;
  int64_t peak_ = 0;
};
thread_local HeapCounter* HeapCounter::current = nullptr;

}  // namespace
}  // namespace mallsvc::orm::quelm

#ifndef MALL_NO_COUNTING_NEW
void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  mallsvc::orm::quelm::HeapCounter::Add(p);
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  mallsvc::orm::quelm::HeapCounter::Sub(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
#endif

namespace mallsvc::orm::quelm {
namespace {

using testenv::IsOk;
using util::CallMemo;

// The memo's count against the bytes really held: never below, and not far above.
void ExpectCountedAsHeld(size_t counted, int64_t held) {
  ASSERT_GT(held, 0);
  EXPECT_GE(counted, static_cast<size_t>(held));
  EXPECT_LE(counted, static_cast<size_t>(held) * 5 / 4 + 1024);
}

// Keeps `answers` (one per space) as the Redis client keeps copies, and holds
// the count against the allocator; forgetting gives all of it back.
template <typename T>
void KeepMany(const std::vector<T>& answers) {
  std::vector<std::string> spaces;
  for (size_t i = 0; i < answers.size(); ++i) spaces.push_back("redis:tag_" + std::to_string(i));
  CallMemo memo(size_t{64} << 20);
  {
    HeapCounter heap;
    for (size_t i = 0; i < answers.size(); ++i) {
      ASSERT_TRUE(CallMemo::Fresh(memo, spaces[i], "HGETALL", memo.Writes()).KeepCopy(answers[i]));
    }
    ExpectCountedAsHeld(memo.held(), heap.live());
    for (const std::string& space : spaces) memo.Forget(space);
    EXPECT_EQ(heap.live(), 0);
  }
  EXPECT_EQ(memo.held(), 0u);
}

TEST(MemoMemory, ManySmallAnswersAreCountedAsTheAllocatorHoldsThem) {
  SKIP_WITHOUT_COUNTING_NEW();
  constexpr size_t kAnswers = 2000;
  {
    SCOPED_TRACE("hashes as field lists");
    std::vector<util::redis_util::HashFields> answers(kAnswers);
    for (size_t i = 0; i < kAnswers; ++i) {
      for (const char* field : {"icon", "name", "color", "sort", "id"}) {
        answers[i].emplace_back(field, "value-" + std::to_string(i) + "-" + std::string(14, 'v'));
      }
    }
    KeepMany(answers);
  }
  {
    SCOPED_TRACE("hashes as maps");
    std::vector<std::map<std::string, std::string>> answers(kAnswers);
    for (size_t i = 0; i < kAnswers; ++i) answers[i] = {{"a", "1"}, {"icon", std::string(40, 'i')}};
    KeepMany(answers);
  }
  {
    SCOPED_TRACE("texts, short, long and missing");
    std::vector<std::optional<std::string>> answers(kAnswers);
    for (size_t i = 0; i < kAnswers; ++i) {
      if (i % 3 == 1) answers[i] = std::to_string(i);
      if (i % 3 == 2) answers[i] = std::string(100 + i % 50, 's');
    }
    KeepMany(answers);
  }
  {
    SCOPED_TRACE("lists of values");
    std::vector<std::vector<std::optional<std::string>>> answers(kAnswers);
    for (size_t i = 0; i < kAnswers; ++i) answers[i] = {std::nullopt, "3", std::string(30, 'c')};
    KeepMany(answers);
  }
}

// What a memo keeps after it gives back answers for a later call's share is
// counted as the allocator holds it, with the buckets of a space that held
// more.
TEST(MemoMemory, WhatIsLeftAfterGivingBackIsCountedAsTheAllocatorHoldsIt) {
  SKIP_WITHOUT_COUNTING_NEW();
  constexpr size_t kAnswers = 2000;
  for (bool one_space : {true, false}) {
    SCOPED_TRACE(one_space ? "in one space" : "each in a space of its own");
    std::vector<std::string> spaces, keys;
    for (size_t i = 0; i < kAnswers; ++i) {
      keys.push_back("k" + std::to_string(i));
      spaces.push_back(one_space ? "sql" : "redis:" + keys.back());
    }
    auto keep_all = [&](CallMemo& memo) {
      for (size_t i = 0; i < kAnswers; ++i) {
        ASSERT_TRUE(CallMemo::Fresh(memo, spaces[i], keys[i], memo.Writes())
                        .KeepCopy(std::string(40, 'v')));
      }
    };
    size_t all = 0;
    {
      CallMemo probe(size_t{64} << 20);
      keep_all(probe);
      all = probe.held();
    }
    // A total that the memo fills (with room for a read in flight), then
    // shares with three more calls.
    auto total = std::make_shared<util::ByteBudget>(all + 1024);
    CallMemo memo(size_t{64} << 20, total);
    std::vector<std::unique_ptr<CallMemo>> later;
    for (int i = 0; i < 3; ++i)
      later.push_back(std::make_unique<CallMemo>(size_t{64} << 20, total));
    HeapCounter heap;
    keep_all(memo);
    ASSERT_EQ(memo.held(), all);
    for (const auto& call : later) EXPECT_EQ(call->Find<std::string>("redis:x", "GET"), nullptr);
    EXPECT_EQ(memo.Find<std::string>("redis:x", "GET"), nullptr);  // gives back three quarters
    EXPECT_LE(memo.held(), total->Share());
    EXPECT_GT(memo.held(), all / 5);
    ExpectCountedAsHeld(memo.held(), heap.live());
  }
}

// A result set of `n` rows of an id and a 30-character name. Past 32,768
// rows its buffers are too large for the thread's spares (Rows), which would
// otherwise keep them from one read to the next.
Rows Big(size_t n) {
  Rows rows(std::vector<std::string>{"id", "name"});
  for (size_t i = 0; i < n; ++i) {
    rows.AddInt(static_cast<int64_t>(i));
    rows.AddText(std::string(30, static_cast<char>('a' + i % 26)));
  }
  return rows;
}

// Takes the rows and keeps none of them.
struct Discard : RowSink {
  void Begin(const std::shared_ptr<const ColumnSet>&) override {}
  bool Row(std::span<const Cell>) override { return true; }
};

// One read of `rows` through a memo executor under `ctx`, streamed or not:
// the bytes it leaves allocated and the most it held at once.
struct Footprint {
  int64_t live;
  int64_t peak;
};
Footprint ReadOnce(const Context& ctx, const Rows& rows, bool streamed) {
  auto fake = std::make_shared<FakeExecutor>();
  fake->PushRows(rows.Clone());
  MemoExecutor db("DB", fake);
  const std::string query = "SELECT id, name FROM t";
  Discard sink;
  HeapCounter heap;
  if (streamed) {
    EXPECT_THAT(db.QueryEachContext(ctx, query, {}, sink), IsOk());
  } else {
    EXPECT_THAT(db.QueryContext(ctx, query, {}), IsOk());
  }
  return {heap.live(), heap.peak()};
}

TEST(MemoMemory, ALargeResultIsCountedAsTheAllocatorHoldsIt) {
  SKIP_WITHOUT_COUNTING_NEW();
  const Rows rows = Big(70000);  // about 4.3 MB
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "whole");
    const Footprint without = ReadOnce(Context::Background(), rows, streamed);
    const Context call =
        util::WithCallScope(Context::Background(), {.memo_budget = size_t{128} << 20});
    const Footprint with = ReadOnce(call, rows, streamed);
    ExpectCountedAsHeld(util::CallMemoOf(call)->held(), with.live - without.live);
  }
}

TEST(MemoMemory, AnAnswerPastTheBudgetIsNotKeptAndCopiedAtMostToTheBudget) {
  SKIP_WITHOUT_COUNTING_NEW();
  constexpr int64_t kBudget = 64 << 10;
  constexpr int64_t kSmall = 1024;  // the key and the like
  const Rows rows = Big(70000);     // about 4.3 MB
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "whole");
    const Footprint without = ReadOnce(Context::Background(), rows, streamed);
    const Context call =
        util::WithCallScope(Context::Background(), {.memo_budget = size_t{kBudget}});
    const Footprint with = ReadOnce(call, rows, streamed);
    EXPECT_EQ(util::CallMemoOf(call)->held(), 0u);
    EXPECT_EQ(with.live, without.live);
    // A whole result is not copied; a streamed one only while it fitted (and
    // one growth of its buffers past that).
    EXPECT_LE(with.peak - without.peak, streamed ? 2 * kBudget + kSmall : kSmall);
  }
}

// Views of one result's cells (as the branches of a shared lookup get them),
// kept by the memo: each is charged all the cells it shares, so that what
// the memo holds is never above what it counts, whichever views it keeps
// and whichever of them outlive the others.
TEST(MemoMemory, ViewsOfOneResultAreEachChargedAllItsCells) {
  SKIP_WITHOUT_COUNTING_NEW();
  std::vector<uint32_t> low, high, few;
  for (uint32_t r = 0; r < 2400; ++r) low.push_back(r);
  for (uint32_t r = 1600; r < 4000; ++r) high.push_back(r);
  for (uint32_t r = 3990; r < 4000; ++r) few.push_back(r);
  struct Case {
    const char* name;
    std::vector<const std::vector<uint32_t>*> kept;  // views read through the memo
    size_t held_as_copies;                           // views kept as a copy of their own
    size_t budget = size_t{64} << 20;
  };
  const Case cases[] = {
      {"two overlapping views", {&low, &high}, 0},
      {"one view, the others gone", {&high}, 0},
      {"a small view is kept as a copy", {&few, &low}, 1},
      // An answer holds at most an eighth of the budget: all the cells pass
      // it, the view's own rows do not.
      {"a view whose cells do not fit is kept as a copy", {&low}, 1, size_t{1600} << 10},
  };
  const size_t one = Big(4000).CompactHeldBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Context call =
        util::WithCallScope(Context::Background(), {.memo_budget = c.budget});
    CallMemo& memo = *util::CallMemoOf(call);
    HeapCounter heap;
    {
      Rows all = Big(4000);
      all.Share();
      auto fake = std::make_shared<FakeExecutor>();
      for (const std::vector<uint32_t>* rows : c.kept) fake->PushRows(all.View(*rows));
      MemoExecutor db("DB", fake);
      for (size_t i = 0; i < c.kept.size(); ++i) {
        const std::vector<Value> args = {Value(static_cast<int64_t>(i))};
        Result<Rows> got = db.QueryContext(call, "SELECT id, name FROM t WHERE k = ?", args);
        ASSERT_THAT(got, IsOk());
        EXPECT_EQ(got->num_rows(), c.kept[i]->size());
      }
    }
    // Only the memo holds anything now: the cells once, the row numbers of
    // each view, the copies.
    EXPECT_GE(memo.held(), static_cast<size_t>(heap.live()));
    const size_t copies = c.held_as_copies;
    EXPECT_GE(memo.held(), (c.kept.size() - copies) * one) << "each view charged all the cells";
    EXPECT_GT(memo.held(), 0u) << "every view kept";
    if (copies == c.kept.size()) {
      EXPECT_LT(memo.held(), one) << "copies, not the cells";
    }
    memo.Forget(kStatementSpace);
    EXPECT_EQ(heap.live(), 0);
    EXPECT_EQ(memo.held(), 0u);
  }
}

}  // namespace
}  // namespace mallsvc::orm::quelm
