#include "util/call_memo.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "util/wave.h"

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

// A read of the call that the memo does not answer: the call's first joins
// the total, and each first gives back what the memo holds beyond its share.
void Read(CallMemo& memo) { EXPECT_EQ(memo.Find<std::string>("elsewhere", "k"), nullptr); }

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

  // Room for eight such answers (each within its share) and a half.
  CallMemo memo(8 * one + one / 2);
  for (char space = '0'; space < '8'; ++space) {
    EXPECT_TRUE(KeepText(memo, std::string(1, space), "k", answer));
  }
  EXPECT_EQ(memo.held(), 8 * one);
  EXPECT_FALSE(KeepText(memo, "c", "k", answer));
  EXPECT_EQ(memo.Find<std::string>("c", "k"), nullptr);
  EXPECT_FALSE(CallMemo::Fresh(memo, "d", "k", memo.Writes()).Room(size_t{1} << 40));
  EXPECT_EQ(memo.held(), 8 * one);  // a refused room holds nothing

  // Forgetting frees room; replacing an answer counts the new one only.
  memo.Forget("0");
  EXPECT_TRUE(KeepText(memo, "c", "k", answer));
  EXPECT_EQ(memo.held(), 8 * one);
  memo.Forget("1");
  EXPECT_TRUE(KeepText(memo, "c", "k", answer));
  EXPECT_EQ(memo.held(), 7 * one);
}

// One answer holds at most an eighth of the call's budget, whatever room the
// call and the total have left, so that a few large answers do not take the
// room of the many small ones; room for a streamed answer that grows past its
// share is given up whole.
TEST(CallMemo, AnAnswerHoldsAnEighthOfTheBudgetAtMost) {
  constexpr size_t kBudget = 64 << 10;
  constexpr size_t kShare = kBudget / CallMemo::kLargestShare;
  CallMemo probe;
  CallMemo::Fresh empty(probe, "a", "k", probe.Writes());
  ASSERT_TRUE(empty.Room(0));
  const size_t overhead = probe.held();  // the key's, the entry's and the space's

  struct Case {
    const char* name;
    size_t held;
    bool kept;
  };
  const Case cases[] = {
      {"an eighth of the budget", kShare - overhead, true},
      {"a byte past it", kShare - overhead + 1, false},
      {"half the budget, free as it is", kBudget / 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto total = std::make_shared<ByteBudget>(kBudget);
    CallMemo memo(kBudget, total);
    CallMemo::Fresh fresh(memo, "a", "k", memo.Writes());
    EXPECT_EQ(fresh.Room(c.held), c.kept);
    EXPECT_EQ(memo.held(), c.kept ? kShare : 0);
    EXPECT_EQ(total->used(), memo.held());
  }

  // Half the budget in all: a large answer would fit it, and is turned away.
  auto total = std::make_shared<ByteBudget>(kBudget / 2);
  CallMemo memo(kBudget, total);
  EXPECT_FALSE(CallMemo::Fresh(memo, "a", "k", memo.Writes()).Room(kBudget / 2 - overhead));
  {
    SCOPED_TRACE("streamed, growing past its share");
    CallMemo::Fresh fresh(memo, "a", "k", memo.Writes());
    EXPECT_TRUE(fresh.Room(kShare / 2));
    EXPECT_FALSE(fresh.Room(kShare));
    EXPECT_EQ(total->used(), 0u);
  }
  {
    SCOPED_TRACE("a copied answer past its share");
    EXPECT_FALSE(KeepText(memo, "a", "k", std::string(kShare, 'x')));
    EXPECT_EQ(memo.Find<std::string>("a", "k"), nullptr);
    EXPECT_EQ(total->used(), 0u);
  }
  // The room they did not take goes to the smaller ones.
  for (char space = '0'; space < '8'; ++space) {
    EXPECT_TRUE(KeepText(memo, std::string(1, space), "k", std::string(kShare / 4, 'x')));
  }
  EXPECT_EQ(total->used(), memo.held());
}

// The bytes of one 1,000-byte text kept alone in a space of its own.
size_t OneAnswer() {
  CallMemo probe;
  EXPECT_TRUE(KeepText(probe, "a", "k", std::string(1000, 'x')));
  return probe.held();
}

// All calls' memos share one bound: each call's memo holds at most its share
// of it (the total over the calls running), and what a memo held is given
// back when it forgets and when it goes.
TEST(CallMemo, AllCallsTogetherHoldNoMoreThanTheirTotal) {
  const std::string answer(1000, 'x');
  const size_t one = OneAnswer();

  auto total = std::make_shared<ByteBudget>(4 * one);
  auto first = std::make_unique<CallMemo>(CallMemo::kDefaultBudget, total);
  CallMemo second(CallMemo::kDefaultBudget, total);
  EXPECT_EQ(total->Share(), 4 * one);  // neither has read: neither takes a share
  Read(*first);
  Read(second);
  EXPECT_EQ(total->Share(), 2 * one);
  EXPECT_TRUE(KeepText(*first, "a", "k", answer));
  EXPECT_TRUE(KeepText(*first, "b", "k", answer));
  EXPECT_FALSE(KeepText(*first, "c", "k", answer));  // its share, with the total free
  EXPECT_EQ(total->used(), 2 * one);
  EXPECT_TRUE(KeepText(second, "a", "k", answer));
  EXPECT_TRUE(KeepText(second, "b", "k", answer));
  EXPECT_EQ(total->used(), 4 * one);

  first->Forget("a");
  EXPECT_EQ(total->used(), 3 * one);
  first.reset();  // the call ends
  EXPECT_EQ(total->used(), 2 * one);
  EXPECT_EQ(total->Share(), 4 * one);
  EXPECT_TRUE(KeepText(second, "c", "k", answer));  // alone, it may take it all
  EXPECT_TRUE(KeepText(second, "d", "k", answer));
  EXPECT_FALSE(KeepText(second, "e", "k", answer));
  EXPECT_EQ(total->used(), 4 * one);

  // A total of nothing keeps nothing: the memo is off.
  CallMemo off(CallMemo::kDefaultBudget, std::make_shared<ByteBudget>(0));
  EXPECT_FALSE(KeepText(off, "a", "k", "v"));
  EXPECT_EQ(off.held(), 0u);
}

// A call that starts when the others hold the whole total gets its share:
// its start touches no other memo, and those over the new share give back
// the rest at their next read.
TEST(CallMemo, ALateCallGetsItsShare) {
  const std::string answer(1000, 'x');
  const size_t one = OneAnswer();
  auto total = std::make_shared<ByteBudget>(4 * one);
  auto first = std::make_unique<CallMemo>(CallMemo::kDefaultBudget, total);
  for (const char* space : {"a", "b", "c", "d"}) {
    ASSERT_TRUE(KeepText(*first, space, "k", answer));  // alone, it takes it all
  }
  EXPECT_EQ(total->used(), 4 * one);

  CallMemo second(CallMemo::kDefaultBudget, total);
  EXPECT_EQ(total->holders(), 1u);  // a call joins at its first read
  Read(second);
  EXPECT_EQ(total->Share(), 2 * one);
  EXPECT_EQ(first->held(), 4 * one);                 // the start left it alone
  EXPECT_FALSE(KeepText(second, "a", "k", answer));  // the total is still taken
  Read(*first);                                      // its next read gives back
  EXPECT_EQ(first->held(), 2 * one);
  EXPECT_TRUE(KeepText(second, "a", "k", answer));
  EXPECT_TRUE(KeepText(second, "b", "k", answer));
  EXPECT_FALSE(KeepText(second, "c", "k", answer));  // its share
  EXPECT_EQ(total->used(), 4 * one);

  CallMemo third(CallMemo::kDefaultBudget, total);  // a third of 4: one answer each
  Read(third);
  EXPECT_EQ(first->held(), 2 * one);
  EXPECT_EQ(second.held(), 2 * one);
  EXPECT_NE(first->Find<std::string>("d", "k"), nullptr);  // a read, which gives back "c" first
  EXPECT_EQ(first->held(), one);
  EXPECT_FALSE(KeepText(second, "c", "k", answer));  // a store gives back first too
  EXPECT_EQ(second.held(), one);
  EXPECT_TRUE(KeepText(third, "a", "k", answer));
  EXPECT_FALSE(KeepText(third, "b", "k", answer));
  first.reset();
  EXPECT_TRUE(KeepText(third, "b", "k", answer));  // half of 4 now
  EXPECT_EQ(total->used(), 3 * one);
}

// Room made for reads in flight cannot be given back, so a late call may
// find the total taken by it; such room is not kept beyond the new share when
// the reads end, and the late call then finds its share.
TEST(CallMemo, RoomMadeBeforeALateCallIsKeptOnlyWithinTheNewShare) {
  CallMemo probe;
  CallMemo::Fresh probe_read(probe, "a", "k", probe.Writes());
  ASSERT_TRUE(probe_read.Room(1000));
  const size_t room = probe.held();
  auto total = std::make_shared<ByteBudget>(4 * room);
  CallMemo first(CallMemo::kDefaultBudget, total);
  std::vector<std::unique_ptr<CallMemo::Fresh>> reads;
  for (const char* space : {"a", "b", "c", "d"}) {
    reads.push_back(std::make_unique<CallMemo::Fresh>(first, space, "k", first.Writes()));
    ASSERT_TRUE(reads.back()->Room(1000));
  }

  CallMemo second(CallMemo::kDefaultBudget, total);
  EXPECT_FALSE(KeepText(second, "a", "k", "v"));  // its first read: a share of 2
  Read(first);
  EXPECT_EQ(first.held(), 4 * room);  // nothing kept to give back
  const auto answer = std::make_shared<const std::string>("v");
  EXPECT_FALSE(reads[0]->Keep(answer, 1000));  // over its share of 2
  EXPECT_FALSE(reads[1]->Keep(answer, 1000));
  EXPECT_TRUE(reads[2]->Keep(answer, 1000));
  EXPECT_TRUE(reads[3]->Keep(answer, 1000));
  EXPECT_EQ(first.held(), 2 * room);
  EXPECT_TRUE(KeepText(second, "a", "k", "v"));
}

// What a call gives back for a later one is its least useful answers: those
// found again the fewest times, and of those the one found again, or kept,
// longest ago.
TEST(CallMemo, ACallGivesBackItsLeastUsefulAnswersFirst) {
  const std::string answer(1000, 'x');
  const size_t one = OneAnswer();
  auto total = std::make_shared<ByteBudget>(8 * one);
  CallMemo first(CallMemo::kDefaultBudget, total);
  const std::vector<std::string> spaces = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (const std::string& space : spaces) ASSERT_TRUE(KeepText(first, space, "k", answer));
  auto find = [&](const char* space) { return first.Find<std::string>(space, "k") != nullptr; };
  ASSERT_TRUE(find("a") && find("a") && find("c") && find("e"));
  // What is left, in the order of `spaces` (each look counts as found again;
  // the first gives back what is beyond the share).
  auto left = [&] {
    std::string out;
    for (const std::string& space : spaces) out += find(space.c_str()) ? space : "";
    return out;
  };

  CallMemo second(CallMemo::kDefaultBudget, total);
  Read(second);               // a share of 4
  EXPECT_EQ(left(), "aceh");  // b, d, f, g: never found, the oldest
  CallMemo third(CallMemo::kDefaultBudget, total);
  Read(third);              // of 8/3: 2 answers
  EXPECT_EQ(left(), "ae");  // h found once; c and e twice each, c's second find first
  EXPECT_EQ(first.held(), 2 * one);
}

// A call's start costs the same whatever the running calls hold: it joins
// the total without touching their memos, which keep what they hold until
// their own next read or store; each then gives back only what is beyond its
// new share, the least useful answers.
TEST(CallMemo, AStartTouchesNoOtherMemo) {
  constexpr size_t kRunning = 7;
  constexpr int kAnswers = 64;
  const size_t one = OneAnswer();
  auto total = std::make_shared<ByteBudget>(kRunning * kAnswers * one);
  std::vector<std::unique_ptr<CallMemo>> running;
  for (size_t i = 0; i < kRunning; ++i) {
    running.push_back(std::make_unique<CallMemo>(CallMemo::kDefaultBudget, total));
    for (int k = 0; k < kAnswers; ++k) {
      ASSERT_TRUE(KeepText(*running.back(), std::to_string(k), "k", std::string(1000, 'x')));
    }
    ASSERT_NE(running.back()->Find<std::string>("0", "k"), nullptr);  // found again: kept longest
  }
  EXPECT_EQ(total->used(), total->limit());

  CallMemo late(CallMemo::kDefaultBudget, total);
  Read(late);
  EXPECT_EQ(total->holders(), kRunning + 1);
  for (const auto& memo : running) EXPECT_EQ(memo->held(), kAnswers * one);
  EXPECT_EQ(total->used(), total->limit());

  // A share of 7 * 64 / 8 = 56 answers: each gives back the 8 oldest of
  // those never found again, "1" to "8", at its next read.
  for (const auto& memo : running) {
    EXPECT_NE(memo->Find<std::string>("0", "k"), nullptr);
    EXPECT_EQ(memo->held(), (kAnswers - 8) * one);
    EXPECT_EQ(memo->Find<std::string>("8", "k"), nullptr);
    EXPECT_NE(memo->Find<std::string>("9", "k"), nullptr);
  }
  EXPECT_TRUE(KeepText(late, "a", "k", std::string(1000, 'x')));
}

// Calls that start and end on several threads while the tasks of a running
// call keep and find answers on others: nothing is lost or counted twice,
// and the total is never passed.
TEST(CallMemo, SeveralCallsShareOneTotalFromSeveralThreads) {
  const size_t one = OneAnswer();
  auto total = std::make_shared<ByteBudget>(16 * one);
  auto running = std::make_unique<CallMemo>(CallMemo::kDefaultBudget, total);
  constexpr int kTasks = 2;
  constexpr int kStarting = 3;
  constexpr int kRounds = 300;
  std::vector<int> wrong(kTasks + kStarting, 0);
  std::vector<std::thread> threads;
  auto check_total = [&](int t) {
    if (total->used() > total->limit()) ++wrong[t];
  };
  for (int t = 0; t < kTasks; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string space = std::to_string(i % 12);
        const std::string value(900 + t, static_cast<char>('a' + t));
        (void)KeepText(*running, space, std::to_string(t), value);
        std::shared_ptr<const std::string> found =
            running->Find<std::string>(space, std::to_string(t));
        if (found != nullptr && *found != value) ++wrong[t];
        if (i % 50 == 49) running->Forget(space);
        check_total(t);
      }
    });
  }
  for (int t = kTasks; t < kTasks + kStarting; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds / 10; ++i) {
        CallMemo call(CallMemo::kDefaultBudget, total);
        for (int k = 0; k < 6; ++k) {
          (void)KeepText(call, std::to_string(k), "k", std::string(1000, 'x'));
          check_total(t);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(kTasks + kStarting, 0));
  EXPECT_EQ(total->Share(), total->limit());  // only `running` is left
  EXPECT_EQ(total->used(), running->held());
  running.reset();
  EXPECT_EQ(total->used(), 0u);
}

// A read whose answer comes once the test's pipe has a byte: the branch that
// sends it waits meanwhile (util::WaitReady), and the others run.
struct SlowRead {
  int fds[2] = {-1, -1};
  int sent = 0;
  SlowRead() { EXPECT_EQ(pipe(fds), 0); }
  ~SlowRead() {
    close(fds[0]);
    close(fds[1]);
  }
  Result<std::string> operator()(Result<std::string> answer) {
    ++sent;
    EXPECT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(WaitReady(fds[0], POLLIN, 0), 1);
    char byte;
    EXPECT_EQ(read(fds[0], &byte, 1), 1);
    return answer;
  }
};

TEST(CallMemo, TheSameReadOfTwoBranchesOfAWaveIsSentOnce) {
  CallMemo memo;
  SlowRead slow;
  std::vector<Result<std::string>> got(3, Error::New("not read"));
  Together(
      [&] {
        got[0] = memo.ReadThroughCopied<std::string>("redis", "GET k",
                                                     [&] { return slow(std::string("v")); });
      },
      [&] {
        got[1] = memo.ReadThroughCopied<std::string>("redis", "GET k",
                                                     [&] { return slow(std::string("v")); });
      },
      [&] {
        got[2] = memo.ReadThroughCopied<std::string>("redis", "GET j",
                                                     [&] { return slow(std::string("w")); });
      });
  EXPECT_EQ(slow.sent, 2) << "GET k once, GET j once";
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(got[i].ok()) << got[i].error().Text();
  }
  EXPECT_EQ(*got[0], "v");
  EXPECT_EQ(*got[1], "v");
  EXPECT_EQ(*got[2], "w");
}

TEST(CallMemo, AWaitingBranchSendsItsOwnReadWhenTheFirstKeepsNothing) {
  struct Case {
    std::string name;
    size_t budget;
    Result<std::string> first;
  };
  const std::vector<Case> cases = {
      {"the first failed", CallMemo::kDefaultBudget, Error::New("connection refused")},
      {"the answer does not fit", 64, std::string(1000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallMemo memo(c.budget);
    SlowRead slow;
    Result<std::string> first = Error::New("not read");
    Result<std::string> second = Error::New("not read");
    Together(
        [&] {
          first =
              memo.ReadThroughCopied<std::string>("redis", "GET k", [&] { return slow(c.first); });
        },
        [&] {
          second = memo.ReadThroughCopied<std::string>("redis", "GET k",
                                                       [&] { return slow(std::string("y")); });
        });
    EXPECT_EQ(slow.sent, 2);
    EXPECT_EQ(first.ok(), c.first.ok());
    ASSERT_TRUE(second.ok()) << second.error().Text();
    EXPECT_EQ(*second, "y");
  }
}

TEST(CallMemo, ReadsOfOtherThreadsDoNotWaitForAWavesRead) {
  CallMemo memo;
  SlowRead slow;
  int other_sent = 0;
  Result<std::string> other = Error::New("not read");
  Together(
      [&] {
        (void)memo.ReadThroughCopied<std::string>("redis", "GET k",
                                                  [&] { return slow(std::string("v")); });
      },
      [&] {
        // While the read is in flight, a task of the call on another thread
        // sends its own.
        std::thread task([&] {
          other = memo.ReadThroughCopied<std::string>("redis", "GET k", [&] {
            ++other_sent;
            return Result<std::string>(std::string("v"));
          });
        });
        task.join();
      });
  EXPECT_EQ(other_sent, 1);
  ASSERT_TRUE(other.ok()) << other.error().Text();
}

}  // namespace
}  // namespace mallsvc::util
