// Reads of one call that do not depend on one another, sent together.
//
// `Together` runs its branches on this thread, one at a time, the first on
// the caller's stack and each other on a stack of its own (a fault past its
// end hits a guard page): a branch runs until it must wait for a server (a
// statement's answer, a Redis reply), then the next one runs. Once every branch waits,
// the Redis commands they asked for go out as one pipeline per client
// (`JoinBatch`) and the thread sleeps once (poll(2)) until any awaited
// socket is ready; the branches whose answers came go on, and so on until
// every branch has ended. So a call sleeps once per wave of independent
// reads instead of once per read, and writes its code as before: each branch
// is ordinary code that reads through the usual handles.
//
//   Error tags_err, prices_err;
//   util::Together([&] { tags_err = ReadTags(ctx, out.tags); },
//                  [&] { prices_err = ReadPrices(ctx, out.prices); });
//   if (tags_err) return tags_err;    // the first error in the code's order
//   if (prices_err) return prices_err;
//
// A branch may start branches of its own (a nested `Together`): they join
// the same wave. What a branch throws is thrown by `Together` once every
// branch has ended (the first in order). The seams below are for the
// clients: `WaitReady` is how a client waits for its socket (in a branch it
// lets the others run), `JoinBatch` defers a command to the wave's pipeline,
// and the pools note their leases so that a branch never holds the thread
// waiting for a pool while its siblings hold connections of the call
// (`NoteLeaseTaken`, `WaitForSiblingLease`).
//
// Branches share the thread: whatever one keeps in a thread-local variable
// across a wait may be changed by another meanwhile (errno excepted, which
// each branch keeps). Not thread-safe: a wave and its branches belong to the
// thread that started it.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "util/error.h"

namespace mallsvc::util {

// Runs `branches` together as above and returns once every one has ended.
// Throws the first exception of a branch (in order), after all have ended.
// One branch runs as a plain call. `gathered`: see TogetherGathered.
void RunTogether(std::span<const std::function<void()>> branches, bool gathered = false);

template <typename... F>
void Together(F&&... branches) {
  const std::function<void()> list[] = {std::function<void()>(std::forward<F>(branches))...};
  RunTogether(std::span<const std::function<void()>>(list, sizeof...(F)));
}

// Together, for branches that each reach the same batch readers after reads
// of their own of different lengths: while they run, a batch that waits for
// more items (BatchTarget::Patient) waits for every branch of the wave still
// reading, so that their items go as one. Under a plain Together such a batch
// goes as soon as every branch waits, as any other: a branch whose reads lead
// elsewhere does not hold it back a wave.
template <typename... F>
void TogetherGathered(F&&... branches) {
  const std::function<void()> list[] = {std::function<void()>(std::forward<F>(branches))...};
  RunTogether(std::span<const std::function<void()>>(list, sizeof...(F)), /*gathered=*/true);
}

// What a branch's result holds until the branch sets it: a Result must hold
// a value or a real error ("wave: not read").
//
//   Result<Rows> rows = util::NotRead();
//   util::Together([&] { rows = Read(ctx); }, ...);
const Error& NotRead();

// True while this thread runs a branch of a wave.
bool InBranch();

// True when no other branch of this thread's wave can run or waits for a
// server (or when no wave runs): a wait for a server may then hold the
// thread, as outside a wave, since nothing else of the wave could go on.
bool AloneInWave();

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or `timeout_ms`
// milliseconds have passed (0 or less: no limit). In a branch the other
// branches run meanwhile and the wave polls every awaited socket at once;
// elsewhere, and in a branch alone in its wave (AloneInWave), it is
// poll(2). Gives what poll(2) gives for one descriptor: 1
// when ready (or when the descriptor reports an error or hang-up), 0 when
// the time ran out (errno ETIMEDOUT), -1 with errno on failure.
int WaitReady(int fd, short events, int timeout_ms);

// The receiver of batched requests: a client that sends several requests of
// a wave in one exchange.
class BatchTarget {
 public:
  virtual ~BatchTarget() = default;
  // Sends `items` (as given to JoinBatch, in the order they came) together
  // and completes each. Runs as a branch of its own, so it may wait with
  // WaitReady. Must not throw.
  virtual void SendBatch(std::span<void* const> items) = 0;
  // True when the batch had better wait for more items: while a
  // TogetherGathered runs, it is sent only once nothing else of the wave is
  // ready or awaited (no branch could still join it), after the batches that
  // do not wait. Otherwise, and when false, it is sent as soon as every
  // branch waits.
  virtual bool Patient() const { return false; }
};

// In a branch: adds `item` to the wave's batch for `target` and returns true
// once `target->SendBatch` has completed it (the batch is sent when every
// branch waits). Outside a branch: false, nothing done (send it alone).
bool JoinBatch(BatchTarget& target, void* item);

// A one-time signal among the branches of one wave: a branch that needs
// what another is reading waits for it instead of reading it again.
class WaveSignal {
 public:
  // A signal of this thread's wave (of none outside a branch).
  WaveSignal();
  // Signals (wakes whoever waits).
  ~WaveSignal();
  WaveSignal(const WaveSignal&) = delete;
  WaveSignal& operator=(const WaveSignal&) = delete;

  // In a branch of the wave the signal belongs to: parks the branch until
  // Signal, then true (at once when already signalled). Elsewhere false at
  // once (another thread, or no wave: do without).
  bool Wait();
  // Wakes the branches that wait, and those that will.
  void Signal();
  // True when this thread runs a branch of the signal's wave.
  bool Mine() const;

 private:
  void* wave_;
  std::vector<void*> waiting_;
  bool signalled_ = false;
};

// A pool hands a connection, or a slot to connect in, to this thread, or
// takes it back. In a branch the wave counts them; elsewhere nothing.
void NoteLeaseTaken();
void NoteLeaseGiven();

// The leases that the branches of this thread's wave hold now (0 outside a
// branch): a pool gives a call that already holds some another one only
// while it has room to spare for the other calls.
size_t WaveLeases();

// For a branch that found its pool with nothing free: while other branches
// of the wave hold leases, waits until one is given back and returns true
// (look again); else false at once (wait for the pool as any call does: the
// call holds no connection meanwhile). False outside a branch.
bool WaitForSiblingLease();

}  // namespace mallsvc::util
