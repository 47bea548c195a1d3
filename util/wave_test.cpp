/*
 * Runs lambdas as branches of one wave and checks the exact order in which they are suspended and
 * resumed. A branch gives up its turn in WaitReady, JoinBatch or WaitForSiblingLease, and the next
 * one runs until it waits too. Most tests log steps into a plain vector or string without a lock,
 * which works because branches take turns and do not overlap. Pipes stand in for server reads, so
 * a test decides when an answer arrives by filling one. Locals captured by reference stay valid
 * because Together returns only after its branches have ended.
 */
#include "util/wave.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mallsvc::util {
namespace {

// A pipe whose read end a branch waits on.
struct Pipe {
  int fds[2] = {-1, -1};
  // If pipe() fails, the throw leaves the object unconstructed, so the destructor does not run and
  // close() is not called on the -1 values.
  Pipe() {
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
  }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  int read_end() const { return fds[0]; }
  // Nothing reads the byte back, so once filled, the read end stays ready for every later wait on
  // it. The method returns void because ASSERT_EQ needs that; a failed assertion leaves only this
  // method, not the calling test.
  void Fill() const { ASSERT_EQ(write(fds[1], "x", 1), 1); }
};

// Both pipes are filled beforehand, so a's answer is already there when it waits. The wait must
// hand over to b all the same, otherwise "a has its answer" would come before "b sends".
TEST(Wave, EachBranchRunsUntilItWaitsThenTheNextOne) {
  Pipe a, b;
  a.Fill();
  b.Fill();
  std::vector<std::string> steps;
  Together(
      [&] {
        steps.push_back("a sends");
        EXPECT_EQ(WaitReady(a.read_end(), POLLIN, 0), 1);
        steps.push_back("a has its answer");
      },
      [&] {
        steps.push_back("b sends");
        EXPECT_EQ(WaitReady(b.read_end(), POLLIN, 0), 1);
        steps.push_back("b has its answer");
      });
  EXPECT_EQ(steps, (std::vector<std::string>{"a sends", "b sends", "a has its answer",
                                             "b has its answer"}));
}

TEST(Wave, ABranchThatWaitsLongerLetsTheOthersGoOnToTheirNextReads) {
  Pipe slow, fast1, fast2;
  fast1.Fill();
  std::vector<std::string> steps;
  Together(
      [&] {
        // The pipe is still empty here and 1 is expected, so a time-out of 0 does not mean "return
        // at once" as it does for poll().
        EXPECT_EQ(WaitReady(slow.read_end(), POLLIN, 0), 1);
        steps.push_back("slow answered");
      },
      [&] {
        EXPECT_EQ(WaitReady(fast1.read_end(), POLLIN, 0), 1);
        steps.push_back("fast read 1");
        fast2.Fill();
        EXPECT_EQ(WaitReady(fast2.read_end(), POLLIN, 0), 1);
        steps.push_back("fast read 2");
        // Filling slow as the very last step means that a wave which held back fast's second read
        // until slow had answered would never finish.
        slow.Fill();
      });
  EXPECT_EQ(steps, (std::vector<std::string>{"fast read 1", "fast read 2", "slow answered"}));
}

// The inner pair suspends the outer branch, not the whole thread, so "c waits" follows "a2 waits"
// although nothing has been answered. All three pipes are then ready together. The inner branches
// log nothing after their waits, and "a done" comes after "c done" because the outer branch gets
// its turn only once both inner ones have ended.
TEST(Wave, NestedBranchesJoinTheSameWave) {
  Pipe a, b, c;
  std::vector<std::string> steps;
  Together(
      [&] {
        Together(
            [&] {
              steps.push_back("a1 waits");
              EXPECT_EQ(WaitReady(a.read_end(), POLLIN, 0), 1);
            },
            [&] {
              steps.push_back("a2 waits");
              EXPECT_EQ(WaitReady(b.read_end(), POLLIN, 0), 1);
            });
        steps.push_back("a done");
      },
      [&] {
        steps.push_back("c waits");
        // Every read of the wave was sent before any answer is awaited.
        a.Fill();
        b.Fill();
        c.Fill();
        EXPECT_EQ(WaitReady(c.read_end(), POLLIN, 0), 1);
        steps.push_back("c done");
      });
  EXPECT_EQ(steps,
            (std::vector<std::string>{"a1 waits", "a2 waits", "c waits", "c done", "a done"}));
}

// The siblings of a branch end, one way or another, while that branch waits
// inside a Together of its own: it goes on only when its own wait is over,
// once.
TEST(Wave, SiblingsEndingDoNotWakeABranchThatWaitsForItsOwn) {
  struct Case {
    bool sibling_waits;
    std::vector<std::string> steps;
  };
  // In the first case both siblings end before anything inner is ready, so a and b are answered in
  // their own order. In the second the sibling suspends first: the last sibling fills inner_b, b
  // goes on ahead of the sibling because it began waiting earlier, and only then does the sibling
  // fill inner_a.
  const Case cases[] = {
      {false,
       {"sibling done", "last sibling done", "inner a answered", "inner b answered", "inner done"}},
      {true,
       {"last sibling done", "inner b answered", "sibling done", "inner a answered", "inner done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sibling_waits ? "the sibling waits first" : "the sibling ends at once");
    Pipe inner_a, inner_b, sibling;
    sibling.Fill();
    std::vector<std::string> steps;
    Together(
        [&] {
          Together(
              [&] {
                EXPECT_EQ(WaitReady(inner_a.read_end(), POLLIN, 0), 1);
                steps.push_back("inner a answered");
              },
              [&] {
                EXPECT_EQ(WaitReady(inner_b.read_end(), POLLIN, 0), 1);
                steps.push_back("inner b answered");
              });
          steps.push_back("inner done");
        },
        [&] {
          if (c.sibling_waits) {
            EXPECT_EQ(WaitReady(sibling.read_end(), POLLIN, 0), 1);
          }
          steps.push_back("sibling done");
          inner_a.Fill();
        },
        [&] {
          steps.push_back("last sibling done");
          inner_b.Fill();
        });
    EXPECT_EQ(steps, c.steps);
  }
}

TEST(Wave, ATimeOutEndsOneWaitWhileTheOthersAreAnswered) {
  Pipe never, answered;
  answered.Fill();
  // The start value -2 differs from both expected results, 0 and 1, so a branch that never ran
  // would fail the checks.
  int timed_out = -2;
  int timed_out_errno = 0;
  int ready = -2;
  Together(
      [&] {
        timed_out = WaitReady(never.read_end(), POLLIN, 20);
        // Copied at once, because later calls may overwrite errno. Unlike plain poll(), a wait
        // that times out returns 0 and also sets ETIMEDOUT.
        timed_out_errno = errno;
      },
      [&] { ready = WaitReady(answered.read_end(), POLLIN, 0); });
  EXPECT_EQ(timed_out, 0);
  EXPECT_EQ(timed_out_errno, ETIMEDOUT);
  EXPECT_EQ(ready, 1);
}

// While a is suspended, b stores ENOENT into errno. Branches that share a thread share its errno,
// so a sees EINVAL again only if the value is saved and restored around the switch.
TEST(Wave, EachBranchKeepsItsErrnoAcrossWaits) {
  Pipe a, b;
  a.Fill();
  b.Fill();
  int seen_a = 0;
  int seen_b = 0;
  Together(
      [&] {
        errno = EINVAL;
        (void)WaitReady(a.read_end(), POLLIN, 0);
        seen_a = errno;
      },
      [&] {
        errno = ENOENT;
        (void)WaitReady(b.read_end(), POLLIN, 0);
        seen_b = errno;
      });
  EXPECT_EQ(seen_a, EINVAL);
  EXPECT_EQ(seen_b, ENOENT);
}

// The first branch throws before the others have started, yet they must still run to their end,
// since they refer to locals of this frame. The exception from the third branch is dropped.
TEST(Wave, TheFirstThrowIsThrownOnceEveryBranchHasEnded) {
  Pipe a;
  a.Fill();
  bool waited_branch_ended = false;
  try {
    Together([&] { throw std::runtime_error("first"); },
             [&] {
               (void)WaitReady(a.read_end(), POLLIN, 0);
               waited_branch_ended = true;
             },
             [&] { throw std::runtime_error("second"); });
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "first");
  }
  EXPECT_TRUE(waited_branch_ended);
}

TEST(Wave, OutsideABranchWaitReadyIsAPlainPoll) {
  Pipe a;
  EXPECT_FALSE(InBranch());
  EXPECT_EQ(WaitReady(a.read_end(), POLLIN, 5), 0);
  EXPECT_EQ(errno, ETIMEDOUT);
  a.Fill();
  EXPECT_EQ(WaitReady(a.read_end(), POLLIN, 0), 1);
  bool in_branch = false;
  Together([&] { in_branch = InBranch(); });
  EXPECT_FALSE(in_branch) << "a single branch runs as a plain call";
}

// Collects the items of each batch it is sent.
class RecordingTarget final : public BatchTarget {
 public:
  // Each item points to an int owned by the test. The value is recorded before it is multiplied,
  // so 1 is logged as 1 and becomes 10; an item sent twice would end up as 100.
  void SendBatch(std::span<void* const> items) override {
    std::vector<int> batch;
    for (void* item : items) {
      int* n = static_cast<int*>(item);
      batch.push_back(*n);
      *n *= 10;
    }
    batches.push_back(batch);
  }
  bool Patient() const override { return patient; }
  // Holds one inner vector per SendBatch call, so both the grouping and the order of calls can be
  // compared.
  std::vector<std::vector<int>> batches;
  bool patient = false;
};

// By the time all three branches wait, first holds a and c while second holds b, giving {1, 3} and
// {2}. The second branch then resumes and joins again, so d travels alone as {4}. JoinBatch
// returns only after the item was sent.
TEST(Wave, RequestsOfAllBranchesAreSentAsOneBatchPerTarget) {
  RecordingTarget first, second;
  int a = 1, b = 2, c = 3, d = 4;
  Together([&] { EXPECT_TRUE(JoinBatch(first, &a)); },
           [&] {
             EXPECT_TRUE(JoinBatch(second, &b));
             EXPECT_TRUE(JoinBatch(first, &d));  // the next wave
           },
           [&] { EXPECT_TRUE(JoinBatch(first, &c)); });
  EXPECT_EQ(first.batches, (std::vector<std::vector<int>>{{1, 3}, {4}}));
  EXPECT_EQ(second.batches, (std::vector<std::vector<int>>{{2}}));
  EXPECT_EQ(a, 10);
  EXPECT_EQ(b, 20);
  EXPECT_EQ(c, 30);
  EXPECT_EQ(d, 40);
  int alone = 5;
  // A false result means the item was neither sent nor changed, so the caller has to send it
  // itself.
  EXPECT_FALSE(JoinBatch(first, &alone)) << "outside a branch nothing is batched";
  EXPECT_EQ(alone, 5);
}

// Under TogetherGathered a patient batch waits for the branches still
// reading (and for the batches that do not wait), also from a nested one and
// only while it runs; under a plain Together, and when not patient, a batch
// goes as soon as every branch waits.
TEST(Wave, APatientBatchWaitsForTheBranchesStillReadingOnlyUnderTogetherGathered) {
  enum class Run { kPlain, kGathered, kGatheredInABranch, kAfterAGatheredOne };
  struct Case {
    const char* name;
    bool patient;
    Run run;
    std::vector<std::vector<int>> want;
  };
  const Case cases[] = {
      {"patient, gathered", true, Run::kGathered, {{1, 2}}},
      {"patient, gathered in a branch of a plain one", true, Run::kGatheredInABranch, {{1, 2}}},
      {"patient, plain", true, Run::kPlain, {{1}, {2}}},
      {"patient, plain after a gathered one ended", true, Run::kAfterAGatheredOne, {{1}, {2}}},
      {"not patient, gathered", false, Run::kGathered, {{1}, {2}}},
      {"not patient, plain", false, Run::kPlain, {{1}, {2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTarget target, eager;
    target.patient = c.patient;
    Pipe pipe;
    int a = 1, b = 2, e = 5;
    // The eager batch has to go out before the pipe is filled, and the pipe before b can join.
    // When gathered and patient, a is held through both steps and leaves with b as {1, 2};
    // otherwise it leaves as {1} once all three wait, and b follows as {2}.
    const std::function<void()> branches[] = {
        [&] { EXPECT_TRUE(JoinBatch(target, &a)); },
        [&] {
          // The limit of 5000 ms turns a wrongly held eager batch into a failed check instead of a
          // test that hangs.
          EXPECT_EQ(WaitReady(pipe.read_end(), POLLIN, 5000), 1);
          EXPECT_TRUE(JoinBatch(target, &b));  // after its read
        },
        [&] {
          EXPECT_TRUE(JoinBatch(eager, &e));
          pipe.Fill();
        }};
    switch (c.run) {
      case Run::kPlain:
        RunTogether(branches);
        break;
      case Run::kGathered:
        RunTogether(branches, /*gathered=*/true);
        break;
      case Run::kGatheredInABranch:
        // The empty second lambda is needed: a single callable runs as a plain call, so without it
        // there would be no outer branch to nest in.
        Together([&] { RunTogether(branches, /*gathered=*/true); }, [] {});
        break;
      case Run::kAfterAGatheredOne:
        Together(
            [&] {
              // This gathered run ends before the plain one starts in the same branch, which
              // checks that gathering does not outlast its own call.
              TogetherGathered([] {}, [] {});
              RunTogether(branches);
            },
            [] {});
        break;
    }
    EXPECT_EQ(target.batches, c.want);
    EXPECT_EQ(eager.batches, (std::vector<std::vector<int>>{{5}}));
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 20);
  }
}

TEST(Wave, ABranchWaitsForASiblingsLeaseOnlyWhileOneIsHeld) {
  Pipe held_read;
  std::vector<std::string> steps;
  EXPECT_FALSE(WaitForSiblingLease()) << "outside a wave";
  Together(
      [&] {
        NoteLeaseTaken();
        steps.push_back("holder sends");
        held_read.Fill();
        (void)WaitReady(held_read.read_end(), POLLIN, 0);
        steps.push_back("holder gives back");
        NoteLeaseGiven();
      },
      [&] {
        steps.push_back("waiter finds none free");
        // Returns true after suspending until the holder has given its lease back. The caller must
        // then look again, as true does not hand it anything.
        EXPECT_TRUE(WaitForSiblingLease());
        steps.push_back("waiter looks again");
        EXPECT_FALSE(WaitForSiblingLease()) << "nothing held: wait for the pool";
      });
  EXPECT_EQ(steps, (std::vector<std::string>{"holder sends", "waiter finds none free",
                                             "holder gives back", "waiter looks again"}));
}

// Of the branches whose answers came at once, those holding a pooled
// connection go on first (in their order), so that they give it back before
// the others do their work; the others keep the code's order.
TEST(Wave, BranchesHoldingAConnectionGoOnFirst) {
  struct Case {
    std::string name;
    std::vector<bool> holds;   // a, b, c hold a lease while they wait
    bool a_gave_back = false;  // a held one and gave it back before its wait
    std::string order;         // in which they go on after their answers
  };
  const Case cases[] = {
      {"none holds one", {false, false, false}, false, "abc"},
      {"the last holds one", {false, false, true}, false, "cab"},
      {"two hold one", {false, true, true}, false, "bca"},
      {"all hold one", {true, true, true}, false, "abc"},
      {"the first holds one", {true, false, false}, false, "abc"},
      {"one given back before the wait counts no more", {false, false, true}, true, "cab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipes[3];
    for (const Pipe& p : pipes) p.Fill();
    std::string order;
    auto branch = [&](int i) {
      // The index is captured by value because it is a parameter that is gone once the outer
      // lambda returns; the other captures refer to locals of the loop body, which outlive the
      // wave.
      return [&, i] {
        // Taking and giving back before the wait leaves a with no lease, so it must not be moved
        // ahead: with c holding one, the order is still "cab".
        if (i == 0 && c.a_gave_back) {
          NoteLeaseTaken();
          NoteLeaseGiven();
        }
        if (c.holds[i]) NoteLeaseTaken();
        EXPECT_EQ(WaitReady(pipes[i].read_end(), POLLIN, 0), 1);
        order += static_cast<char>('a' + i);
        if (c.holds[i]) NoteLeaseGiven();
      };
    };
    Together(branch(0), branch(1), branch(2));
    EXPECT_EQ(order, c.order);
    // Each lease taken was given back, so the count must return to zero and cannot affect the
    // order in the next case.
    EXPECT_EQ(WaveLeases(), 0u);
  }
}

// A branch is alone once nothing else of its wave can run or awaits a
// server; alone, its wait is the thread's own and still ends at its time-out.
TEST(Wave, ABranchIsAloneOnlyWhenNothingElseOfTheWaveCanGoOn) {
  Pipe filled, empty;
  filled.Fill();
  std::vector<std::pair<std::string, bool>> seen{{"outside a wave", AloneInWave()}};
  int timed_out = -1;
  int wait_errno = 0;
  Together(
      [&] {
        seen.emplace_back("first branch, its sibling not yet run", AloneInWave());
        (void)WaitReady(filled.read_end(), POLLIN, 0);
        seen.emplace_back("first branch once its sibling ended", AloneInWave());
        timed_out = WaitReady(empty.read_end(), POLLIN, 20);
        wait_errno = errno;
      },
      [&] { seen.emplace_back("second branch while the first awaits a server", AloneInWave()); });
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"outside a wave", true},
                      {"first branch, its sibling not yet run", false},
                      {"second branch while the first awaits a server", false},
                      {"first branch once its sibling ended", true}}));
  EXPECT_EQ(timed_out, 0);
  EXPECT_EQ(wait_errno, ETIMEDOUT);
}

TEST(Wave, ManyWavesReuseStacks) {
  for (int round = 0; round < 200; ++round) {
    Pipe a, b;
    a.Fill();
    b.Fill();
    int sum = 0;
    // The right side of += is evaluated before sum is read, so the 1 added by the third branch
    // while the others are suspended is not lost. Each round gives 1 + 1 + 1 = 3.
    Together([&] { sum += WaitReady(a.read_end(), POLLIN, 0); },
             [&] { sum += WaitReady(b.read_end(), POLLIN, 0); }, [&] { sum += 1; });
    ASSERT_EQ(sum, 3);
  }
}

}  // namespace
}  // namespace mallsvc::util
