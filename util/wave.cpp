// The wave's scheduler: one per top-level Together, on the caller's stack.
// A Together runs its first branch on the stack it was called on (the
// caller's, or that of the branch that nested it) and the others as fibers
// on stacks of their own (mapped with a guard page below, and reused: a few
// kept per thread, more for all threads). A switch saves the callee-saved
// registers and the stack pointer only (no signal mask, no system call).
// The thread that started the wave runs the scheduler on its own stack
// whenever its branch must wait: it runs the ready branches in order; when
// none is ready it starts the batches asked for, else polls the sockets
// awaited, else starts the patient batches (those that gather what branches
// still on their way may add), else lets the branches that wait for a
// sibling's lease look again.
#include "util/wave.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <boost/context/detail/fcontext.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MALL_WAVE_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define MALL_WAVE_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(MALL_WAVE_ASAN)
#define MALL_WAVE_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(MALL_WAVE_TSAN)
#define MALL_WAVE_TSAN 1
#endif

#ifdef MALL_WAVE_ASAN
#include <sanitizer/asan_interface.h>
#endif
#ifdef MALL_WAVE_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace mallsvc::util {
namespace {

namespace ctx = boost::context::detail;
using Clock = std::chrono::steady_clock;

#if defined(MALL_WAVE_ASAN) || defined(MALL_WAVE_TSAN)
constexpr size_t kStackBytes = size_t{2} << 20;  // sanitizers' frames are larger
#else
constexpr size_t kStackBytes = size_t{256} << 10;
#endif
// Stacks a thread keeps for its next waves, and that all threads keep
// together beyond those: mapping and unmapping a stack takes the process's
// address-space lock and, unmapping, makes every core drop its entries of it,
// which under load costs more than the branch, so stacks are reused. Only
// the pages a branch touched take memory (up to 20 KiB on the calls as
// measured). A thread keeps a few for its narrow waves; a wider one takes
// the rest from the shared ones and hands them back, pages and all, so that
// the stacks mapped follow the branches of all threads that run at once
// rather than the sum of each thread's widest wave.
constexpr size_t kKeptStacks = 4;
constexpr size_t kSharedStacks = 1024;

size_t PageBytes() {
  static const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return kPage;
}

// A branch's stack: kStackBytes above one page that faults when touched.
struct Stack {
  char* base = nullptr;  // the mapping, guard page first
  char* Bottom() const { return base + PageBytes(); }
  char* Top() const { return Bottom() + kStackBytes; }
};

Stack MapStack() {
  const size_t total = kStackBytes + PageBytes();
  void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  if (mprotect(p, PageBytes(), PROT_NONE) != 0) {
    munmap(p, total);
    throw std::bad_alloc();
  }
  return Stack{static_cast<char*>(p)};
}

void UnmapStack(const Stack& s) { munmap(s.base, kStackBytes + PageBytes()); }

// The stacks that threads gave up, for any thread. Lives for the process.
struct SharedStacks {
  std::mutex mu;
  std::vector<Stack> stacks;
};

SharedStacks& Shared() {
  static SharedStacks* shared = new SharedStacks();
  return *shared;
}

// Keeps `s` among the shared stacks, or unmaps it when they are many.
// `give_back_pages`: but the top one (the next branch touches it at once).
void ShareStack(const Stack& s, bool give_back_pages) {
  if (give_back_pages) (void)madvise(s.Bottom(), kStackBytes - PageBytes(), MADV_DONTNEED);
  SharedStacks& shared = Shared();
  {
    std::lock_guard lock(shared.mu);
    if (shared.stacks.size() < kSharedStacks) {
      shared.stacks.push_back(s);
      return;
    }
  }
  UnmapStack(s);
}

struct KeptStacks {
  std::vector<Stack> stacks;
  ~KeptStacks() {
    for (const Stack& s : stacks) ShareStack(s, /*give_back_pages=*/true);
  }
};

KeptStacks& ThreadStacks() {
  thread_local KeptStacks kept;
  return kept;
}

Stack NewStack() {
  KeptStacks& kept = ThreadStacks();
  if (!kept.stacks.empty()) {
    Stack s = kept.stacks.back();
    kept.stacks.pop_back();
    return s;
  }
  SharedStacks& shared = Shared();
  {
    std::lock_guard lock(shared.mu);
    if (!shared.stacks.empty()) {
      Stack s = shared.stacks.back();
      shared.stacks.pop_back();
      return s;
    }
  }
  return MapStack();
}

void KeepStack(const Stack& s) {
  KeptStacks& kept = ThreadStacks();
  if (kept.stacks.size() < kKeptStacks) {
    kept.stacks.push_back(s);
  } else {
    ShareStack(s, /*give_back_pages=*/false);
  }
}

enum class State {
  kReady,
  kRunning,
  kIoWait,
  kChildWait,
  kBatchWait,
  kLeaseWait,
  kSignalWait,
  kDone
};

struct Scheduler;
struct Fiber;

// A Together's branches that run as fibers: the one that started them waits
// until none is left.
struct Join {
  Fiber* waiter;
  size_t left = 0;
  bool waiting = false;  // the waiter is parked for them
};

// A branch. The thread's own stack is one too (`main`): it runs the first
// branch of the top-level Together, and the scheduler while that one waits.
struct Fiber {
  const std::function<void()>* fn = nullptr;
  std::function<void()> owned;  // a batch's sender: what `fn` points to
  Scheduler* sched = nullptr;
  Join* join = nullptr;   // of the Together that started it; null for a batch's sender
  bool detached = false;  // a batch's sender, freed when it ends
  ctx::fcontext_t context = nullptr;
  Stack stack;
  State state = State::kReady;
  size_t leases = 0;  // pooled connections (or slots) it holds
  int saved_errno = 0;
  std::exception_ptr thrown;
  // An I/O wait.
  int fd = -1;
  short events = 0;
  Clock::time_point deadline = Clock::time_point::max();
  int wait_result = 0;
  int wait_errno = 0;
  // A batch's sender: the branches whose items it sends.
  std::vector<Fiber*> batch_members;
#ifdef MALL_WAVE_ASAN
  void* fake_stack = nullptr;
#endif
#ifdef MALL_WAVE_TSAN
  void* tsan_fiber = nullptr;
#endif
};

struct Batch {
  BatchTarget* target;
  std::vector<Fiber*> fibers;
  std::vector<void*> items;
};

thread_local Fiber* current_fiber = nullptr;

struct Scheduler {
  Fiber main;                      // this thread's own stack
  ctx::fcontext_t main_context{};  // where the running fiber goes back to
  std::deque<Fiber*> ready;
  std::vector<Fiber*> io_waiting;
  std::vector<Fiber*> lease_waiting;
  std::vector<Batch> batches;
  size_t live = 0;       // fibers made and not ended
  size_t leases = 0;     // leases held by its branches
  size_t gathering = 0;  // TogetherGathered running: patient batches wait
  std::vector<pollfd> pollfds;
  std::vector<Fiber*> still;
#ifdef MALL_WAVE_ASAN
  const void* main_bottom = nullptr;
  size_t main_size = 0;
#endif

  Fiber* Spawn(const std::function<void()>* fn, Join* join);
  void MakeReady(Fiber* f);
  // The first ready branch that holds no connection (or the end).
  std::deque<Fiber*>::iterator FirstWithoutLease() {
    return std::find_if(ready.begin(), ready.end(), [](const Fiber* r) { return r->leases == 0; });
  }
  void Resume(Fiber* f);
  void RunUntilMainReady();
  void Ended(Fiber* f);
  // Starts the batches asked for (`patient` too: those that wait for more
  // items); false when none was started.
  bool StartBatches(bool patient);
  void PollOnce();
};

// Switches from fiber `f` back to the thread's stack; `dying` when it ended.
void SwitchToMain(Fiber* f, bool dying) {
  Scheduler* s = f->sched;
  f->saved_errno = errno;
#ifdef MALL_WAVE_ASAN
  __sanitizer_start_switch_fiber(dying ? nullptr : &f->fake_stack, s->main_bottom, s->main_size);
#endif
#ifdef MALL_WAVE_TSAN
  __tsan_switch_to_fiber(s->main.tsan_fiber, 0);
#endif
  const ctx::transfer_t back = ctx::jump_fcontext(s->main_context, nullptr);
  if (dying) std::abort();  // an ended fiber is never resumed
  s->main_context = back.fctx;
#ifdef MALL_WAVE_ASAN
  __sanitizer_finish_switch_fiber(f->fake_stack, nullptr, nullptr);
#endif
  errno = f->saved_errno;
}

// A fiber's first frame: runs its branch, notes what it threw, and ends.
void Entry(ctx::transfer_t from) {
  auto* f = static_cast<Fiber*>(from.data);
  f->sched->main_context = from.fctx;
#ifdef MALL_WAVE_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &f->sched->main_bottom, &f->sched->main_size);
#endif
  errno = 0;
  try {
    (*f->fn)();
  } catch (...) {
    f->thrown = std::current_exception();
  }
  f->owned = nullptr;  // what it captured goes now, on its own stack
  f->state = State::kDone;
  SwitchToMain(f, /*dying=*/true);
}

Fiber* Scheduler::Spawn(const std::function<void()>* fn, Join* join) {
  auto f = std::make_unique<Fiber>();
  f->fn = fn;
  f->sched = this;
  f->join = join;
#ifdef MALL_WAVE_TSAN
  f->tsan_fiber = __tsan_create_fiber(0);
#endif
  ++live;
  if (join != nullptr) ++join->left;
  ready.push_back(f.get());
  return f.release();
}

// Queues `f` to run: a branch that holds a pooled connection runs before
// those that hold none (after the others that hold one), so that it reads its
// answer and gives the connection back without waiting for their work: other
// calls may be queued for it.
void Scheduler::MakeReady(Fiber* f) {
  f->state = State::kReady;
  if (f->leases == 0) {
    ready.push_back(f);
    return;
  }
  ready.insert(FirstWithoutLease(), f);
}

void Scheduler::Resume(Fiber* f) {
  if (f->context == nullptr) {
    // Its stack is taken when it first runs: a branch that ends without
    // waiting gives it back before the next one starts, which takes it again.
    f->stack = NewStack();
#ifdef MALL_WAVE_ASAN
    // The fiber that used it last never returned from its first frames.
    __asan_unpoison_memory_region(f->stack.Bottom(), kStackBytes);
#endif
    f->context = ctx::make_fcontext(f->stack.Top(), kStackBytes, &Entry);
  }
  f->state = State::kRunning;
  current_fiber = f;
#ifdef MALL_WAVE_ASAN
  void* main_fake = nullptr;
  __sanitizer_start_switch_fiber(&main_fake, f->stack.Bottom(), kStackBytes);
#endif
#ifdef MALL_WAVE_TSAN
  __tsan_switch_to_fiber(f->tsan_fiber, 0);
#endif
  const ctx::transfer_t back = ctx::jump_fcontext(f->context, f);
  f->context = back.fctx;
#ifdef MALL_WAVE_ASAN
  __sanitizer_finish_switch_fiber(main_fake, nullptr, nullptr);
#endif
  current_fiber = &main;
  if (f->state == State::kDone) Ended(f);
}

// Frees an ended fiber and wakes whoever waited for it.
void Scheduler::Ended(Fiber* f) {
  --live;
  for (Fiber* member : f->batch_members) {
    if (f->thrown) member->thrown = f->thrown;
    MakeReady(member);
  }
  if (Join* j = f->join; j != nullptr && --j->left == 0 && j->waiting) MakeReady(j->waiter);
  KeepStack(f->stack);
#ifdef MALL_WAVE_TSAN
  __tsan_destroy_fiber(f->tsan_fiber);
#endif
  // Branches stay until their Together has taken what they threw.
  if (f->detached) delete f;
}

bool Scheduler::StartBatches(bool patient) {
  std::vector<Batch> now;
  if (patient) {
    now.swap(batches);
  } else {
    auto eager = std::stable_partition(batches.begin(), batches.end(),
                                       [](const Batch& b) { return b.target->Patient(); });
    now.assign(std::make_move_iterator(eager), std::make_move_iterator(batches.end()));
    batches.erase(eager, batches.end());
  }
  for (Batch& b : now) {
    BatchTarget* target = b.target;
    Fiber* f = Spawn(nullptr, nullptr);
    f->owned = [target, items = std::move(b.items)] {
      target->SendBatch(std::span<void* const>(items.data(), items.size()));
    };
    f->fn = &f->owned;
    f->detached = true;
    f->batch_members = std::move(b.fibers);
  }
  return !now.empty();
}

void Scheduler::PollOnce() {
  pollfds.clear();
  Clock::time_point first = Clock::time_point::max();
  for (Fiber* f : io_waiting) {
    pollfds.push_back(pollfd{.fd = f->fd, .events = f->events, .revents = 0});
    first = std::min(first, f->deadline);
  }
  int timeout = -1;
  if (first != Clock::time_point::max()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now());
    timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
  }
  int n = ::poll(pollfds.data(), pollfds.size(), timeout);
  const int poll_errno = errno;
  if (n < 0 && poll_errno == EINTR) return;
  const Clock::time_point now = Clock::now();
  still.clear();
  for (size_t i = 0; i < io_waiting.size(); ++i) {
    Fiber* f = io_waiting[i];
    if (n < 0) {
      f->wait_result = -1;
      f->wait_errno = poll_errno;
    } else if (pollfds[i].revents != 0) {
      f->wait_result = 1;
      f->wait_errno = 0;
    } else if (f->deadline <= now) {
      f->wait_result = 0;
      f->wait_errno = ETIMEDOUT;
    } else {
      still.push_back(f);
      continue;
    }
    MakeReady(f);
  }
  io_waiting.swap(still);
}

// On the thread's stack, while its branch waits: runs the others until it
// is ready again.
void Scheduler::RunUntilMainReady() {
  for (;;) {
    while (!ready.empty()) {
      Fiber* f = ready.front();
      ready.pop_front();
      if (f == &main) return;
      Resume(f);
    }
    if (!batches.empty() && StartBatches(/*patient=*/gathering == 0)) continue;
    if (!io_waiting.empty()) {
      PollOnce();
    } else if (!batches.empty()) {
      StartBatches(/*patient=*/true);
    } else if (!lease_waiting.empty()) {
      // Nothing is in flight: those waiting for a sibling's lease look again.
      for (Fiber* f : lease_waiting) MakeReady(f);
      lease_waiting.clear();
    } else {
      std::fputs("wave: every branch waits and nothing is awaited\n", stderr);
      std::abort();
    }
  }
}

// Parks the running branch in `state` until the scheduler makes it ready.
void Park(State state) {
  Fiber* f = current_fiber;
  f->state = state;
  if (f == &f->sched->main) {
    const int saved = errno;
    f->sched->RunUntilMainReady();
    errno = saved;
  } else {
    SwitchToMain(f, /*dying=*/false);
  }
  f->state = State::kRunning;
}

// Runs `branches` as the running branch `self`: the first on its stack, the
// others as fibers that run next, in order, so that the call's reads go out
// in its order; returns once all have ended.
void RunBranches(Fiber* self, std::span<const std::function<void()>> branches, bool gathered) {
  Scheduler* s = self->sched;
  struct Gathering {
    Scheduler* s;
    bool on;
    ~Gathering() {
      if (on) --s->gathering;
    }
  } gathering{s, gathered};
  if (gathered) ++s->gathering;
  Join join{self};
  std::vector<Fiber*> children;
  children.reserve(branches.size() - 1);
  for (size_t i = 1; i < branches.size(); ++i) children.push_back(s->Spawn(&branches[i], &join));
  s->ready.erase(s->ready.end() - static_cast<std::ptrdiff_t>(children.size()), s->ready.end());
  // Next, but after the branches that hold a connection.
  s->ready.insert(s->FirstWithoutLease(), children.begin(), children.end());
  std::exception_ptr first;
  try {
    branches[0]();
  } catch (...) {
    first = std::current_exception();
  }
  if (join.left > 0) {
    join.waiting = true;
    Park(State::kChildWait);
  }
  for (Fiber* c : children) {
    if (!first && c->thrown) first = c->thrown;
    delete c;
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace

const Error& NotRead() {
  static const Error kNotRead = Error::New("wave: not read");
  return kNotRead;
}

bool InBranch() { return current_fiber != nullptr; }

void RunTogether(std::span<const std::function<void()>> branches, bool gathered) {
  if (branches.empty()) return;
  if (branches.size() == 1) {
    branches[0]();
    return;
  }
  if (current_fiber != nullptr) {
    // Nested: the branches join this wave.
    RunBranches(current_fiber, branches, gathered);
    return;
  }
  Scheduler s;
  s.main.sched = &s;
  s.main.state = State::kRunning;
#ifdef MALL_WAVE_TSAN
  s.main.tsan_fiber = __tsan_get_current_fiber();
#endif
  const int caller_errno = errno;
  current_fiber = &s.main;
  struct Leave {
    ~Leave() { current_fiber = nullptr; }
  } leave;
  RunBranches(&s.main, branches, gathered);
  errno = caller_errno;
}

bool AloneInWave() {
  const Fiber* f = current_fiber;
  if (f == nullptr) return true;
  const Scheduler* s = f->sched;
  return s->ready.empty() && s->batches.empty() && s->io_waiting.empty();
}

int WaitReady(int fd, short events, int timeout_ms) {
  // Alone, the scheduler would poll this one socket and resume the branch:
  // poll here instead, without the two switches.
  if (AloneInWave()) {
    pollfd p{.fd = fd, .events = events, .revents = 0};
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int wait = -1;
      if (timeout_ms > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        wait = static_cast<int>(std::max<int64_t>(left.count(), 0));
      }
      const int n = ::poll(&p, 1, wait);
      if (n == 0) errno = ETIMEDOUT;
      if (n != -1 || errno != EINTR) return n;
    }
  }
  Fiber* f = current_fiber;
  f->fd = fd;
  f->events = events;
  f->deadline = timeout_ms > 0 ? Clock::now() + std::chrono::milliseconds(timeout_ms)
                               : Clock::time_point::max();
  f->sched->io_waiting.push_back(f);
  Park(State::kIoWait);
  if (f->wait_result <= 0) errno = f->wait_errno;
  return f->wait_result;
}

bool JoinBatch(BatchTarget& target, void* item) {
  Fiber* f = current_fiber;
  if (f == nullptr) return false;
  Scheduler* s = f->sched;
  auto it = std::find_if(s->batches.begin(), s->batches.end(),
                         [&](const Batch& b) { return b.target == &target; });
  if (it == s->batches.end()) {
    s->batches.push_back(Batch{&target, {}, {}});
    it = s->batches.end() - 1;
  }
  it->fibers.push_back(f);
  it->items.push_back(item);
  Park(State::kBatchWait);
  if (f->thrown) {
    std::exception_ptr e = std::move(f->thrown);
    f->thrown = nullptr;
    std::rethrow_exception(e);
  }
  return true;
}

void NoteLeaseTaken() {
  Fiber* f = current_fiber;
  if (f == nullptr) return;
  ++f->leases;
  ++f->sched->leases;
}

void NoteLeaseGiven() {
  Fiber* f = current_fiber;
  if (f == nullptr) return;
  Scheduler* s = f->sched;
  if (f->leases > 0) --f->leases;
  if (s->leases > 0) --s->leases;
  for (Fiber* w : s->lease_waiting) s->MakeReady(w);
  s->lease_waiting.clear();
}

WaveSignal::WaveSignal() : wave_(current_fiber != nullptr ? current_fiber->sched : nullptr) {}

WaveSignal::~WaveSignal() { Signal(); }

bool WaveSignal::Wait() {
  Fiber* f = current_fiber;
  if (f == nullptr || f->sched != wave_) return false;
  if (signalled_) return true;
  waiting_.push_back(f);
  Park(State::kSignalWait);
  return true;
}

bool WaveSignal::Mine() const { return current_fiber != nullptr && current_fiber->sched == wave_; }

void WaveSignal::Signal() {
  signalled_ = true;
  if (waiting_.empty()) return;
  auto* s = static_cast<Scheduler*>(wave_);
  for (void* w : waiting_) s->MakeReady(static_cast<Fiber*>(w));
  waiting_.clear();
}

size_t WaveLeases() { return current_fiber != nullptr ? current_fiber->sched->leases : 0; }

bool WaitForSiblingLease() {
  Fiber* f = current_fiber;
  if (f == nullptr || f->sched->leases == 0) return false;
  f->sched->lease_waiting.push_back(f);
  Park(State::kLeaseWait);
  return true;
}

}  // namespace mallsvc::util
