// A call's start while other calls hold memos of their reads, with 63 running
// calls holding 1,000 answers each beside 63 holding none, in alternating
// rounds of one run:
//
//   BM_Start            the starting call's memo: its first read (which joins
//                       the memos' total), the room it asks for the answer,
//                       and its end;
//   BM_StartAndCatchUp  the same, then one read of each running call, where
//                       a call over its new share gives back the rest: all
//                       the work that a start causes.
//
// The running calls' memos fill the total (each its share among 63), so that
// a start (64 calls) puts each of them over its new share. Between starts,
// untimed, each running call keeps again what it gave back, so that every
// start meets the same. Needs no server.
//
//   build/release/bench/memo_start_bench
//   // ratio BM_Start/full / BM_Start/empty: 0.97 (...)
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "util/call_memo.h"

namespace {

using mallsvc::util::ByteBudget;
using mallsvc::util::CallMemo;

constexpr int kRounds = 3;
constexpr int kRunning = 63;
constexpr int kAnswers = 1000;
constexpr char kSpace[] = "sql";

const std::vector<std::string>& Keys() {
  static const auto* const keys = [] {
    auto* k = new std::vector<std::string>;
    for (int i = 0; i < kAnswers; ++i)
      k->push_back("SELECT * FROM t WHERE id = " + std::to_string(i));
    return k;
  }();
  return *keys;
}

// Keeps each answer that `memo` does not hold (a statement's result of 900
// bytes under each key).
void KeepAll(CallMemo& memo) {
  const std::string answer(900, 'x');
  for (const std::string& key : Keys()) {
    if (memo.Find<std::string>(kSpace, key) != nullptr) continue;
    (void)CallMemo::Fresh(memo, kSpace, key, memo.Writes()).KeepCopy(answer);
  }
}

// The running calls and the total they share.
struct Running {
  std::shared_ptr<ByteBudget> total;
  std::vector<std::unique_ptr<CallMemo>> memos;
  size_t held = 0;  // what each holds with all its answers (0: none)

  explicit Running(bool full) {
    CallMemo probe;
    KeepAll(probe);
    // Each call's share among 63, with room for a read in flight.
    total = std::make_shared<ByteBudget>(kRunning * (probe.held() + 1024));
    for (int i = 0; i < kRunning; ++i) {
      memos.push_back(std::make_unique<CallMemo>(CallMemo::kDefaultBudget, total));
    }
    for (auto& memo : memos) {
      (void)memo->Find<std::string>(kSpace, "a first read");
      if (full) KeepAll(*memo);
    }
    held = full ? probe.held() : 0;
    for (auto& memo : memos) {
      if (memo->held() != held)
        throw std::runtime_error("a running call holds less than its share");
    }
  }

  // Each running call keeps again what it gave back.
  void Refill() {
    for (auto& memo : memos) {
      if (memo->held() < held) KeepAll(*memo);
    }
  }
};

Running& RunningCalls(bool full) {
  static Running* const with = new Running(true);
  static Running* const without = new Running(false);
  return full ? *with : *without;
}

void BM_Start(benchmark::State& state, bool full, bool catch_up) {
  Running& running = RunningCalls(full);
  const std::string& key = Keys().front();
  for (auto _ : state) {
    {
      CallMemo call(CallMemo::kDefaultBudget, running.total);
      benchmark::DoNotOptimize(call.Find<std::string>(kSpace, key));
      CallMemo::Fresh fresh(call, kSpace, key, call.Writes());
      benchmark::DoNotOptimize(fresh.Room(1000));
      if (catch_up) {
        for (auto& memo : running.memos)
          benchmark::DoNotOptimize(memo->Find<std::string>(kSpace, key));
      }
    }
    state.PauseTiming();
    running.Refill();
    state.ResumeTiming();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int round = 0; round < kRounds; ++round) {
    for (const bool catch_up : {false, true}) {
      for (const bool full : {true, false}) {
        const std::string name = std::string(catch_up ? "BM_StartAndCatchUp/" : "BM_Start/") +
                                 (full ? "full" : "empty") + "/round:" + std::to_string(round);
        benchmark::RegisterBenchmark(name.c_str(), BM_Start, full, catch_up)->MinTime(0.3);
      }
    }
  }
  mallsvc::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios("BM_Start/full", "BM_Start/empty");
  reporter.PrintRatios("BM_StartAndCatchUp/full", "BM_StartAndCatchUp/empty");
  return 0;
}
