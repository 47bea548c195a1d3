// Cancellation: each cancel state keeps the callbacks registered on it (by
// contexts at or below it) in a list under its own mutex; `Done()` reads only
// the states' flags. A callback is registered on every cancel state of its
// context's chain, and whichever cancellation comes first claims and runs it.
#include "util/context.h"

#include <list>
#include <mutex>

namespace mallsvc {
namespace {
// The callback that this thread is running, so that its own registration can
// be dropped from inside it without waiting for itself.
thread_local const context_internal::CancelCallback* running_callback = nullptr;
}  // namespace

namespace context_internal {

struct CancelState {
  std::atomic<bool> cancelled{false};
  std::mutex mu;
  // Registered callbacks; taken whole by the cancellation.
  std::list<std::shared_ptr<CancelCallback>> callbacks;
};

struct CancelCallback {
  enum Phase { kPending, kRunning, kDone };
  // Where the callback is registered: the state and its place in the list.
  struct Link {
    std::shared_ptr<CancelState> state;
    std::list<std::shared_ptr<CancelCallback>>::iterator it;
  };

  explicit CancelCallback(std::function<void()> f) : fn(std::move(f)) {}

  // Runs the callback unless it ran or was unregistered already.
  void Run();

  std::function<void()> fn;
  std::atomic<int> phase{kPending};
  std::vector<Link> links;  // used by the registering thread only
};

void CancelCallback::Run() {
  int expected = kPending;
  if (!phase.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel)) return;
  const CancelCallback* outer = running_callback;
  running_callback = this;
  fn();
  running_callback = outer;
  phase.store(kDone, std::memory_order_release);
  phase.notify_all();
}

}  // namespace context_internal

using context_internal::CancelCallback;
using context_internal::CancelState;

struct Context::Node {
  std::shared_ptr<const Node> parent;
  std::string key;
  std::any value;
  bool has_value = false;
  CancelState* cancel = nullptr;  // this node's own cancel state
};

// A node with a cancel state, in the node's own allocation.
struct Context::CancelNode : Node {
  CancelState state;
};

Context Context::Background() {
  static const std::shared_ptr<const Node> root = std::make_shared<Node>();
  return Context(root);
}

Context Context::WithValue(std::string key, std::any value) const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->key = std::move(key);
  n->value = std::move(value);
  n->has_value = true;
  return Context(std::move(n));
}

std::pair<Context, Context::Canceller> Context::WithCancel() const {
  auto n = std::make_shared<CancelNode>();
  n->parent = node_;
  n->cancel = &n->state;
  Canceller c;
  c.state_ = std::shared_ptr<CancelState>(n, &n->state);
  return {Context(std::move(n)), c};
}

void Context::Canceller::Cancel() const {
  if (!state_) return;
  std::list<std::shared_ptr<CancelCallback>> callbacks;
  {
    std::lock_guard lk(state_->mu);
    if (state_->cancelled.load(std::memory_order_relaxed)) return;
    state_->cancelled.store(true, std::memory_order_release);
    callbacks.swap(state_->callbacks);
  }
  for (const auto& cb : callbacks) cb->Run();
}

const std::any* Context::Find(std::string_view key) const {
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    if (n->has_value && n->key == key) return &n->value;
  }
  return nullptr;
}

bool Context::Done() const {
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    if (n->cancel && n->cancel->cancelled.load(std::memory_order_acquire)) return true;
  }
  return false;
}

const Error& Context::ErrCanceled() {
  static const Error err = Error::New("context canceled");
  return err;
}

Error Context::Err() const { return Done() ? ErrCanceled() : Error(); }

CancelRegistration Context::AfterCancel(std::function<void()> fn) const {
  CancelRegistration reg;
  if (Done()) {
    fn();
    return reg;
  }
  auto cb = std::make_shared<CancelCallback>(std::move(fn));
  bool cancelled = false;
  for (std::shared_ptr<const Node> n = node_; n && !cancelled; n = n->parent) {
    if (n->cancel == nullptr) continue;
    std::shared_ptr<CancelState> state(n, n->cancel);
    std::lock_guard lk(state->mu);
    if (state->cancelled.load(std::memory_order_relaxed)) {
      cancelled = true;  // cancelled meanwhile: run it below
      break;
    }
    auto it = state->callbacks.insert(state->callbacks.end(), cb);
    cb->links.push_back({state, it});
  }
  if (cb->links.empty() && !cancelled) return reg;  // never cancellable
  reg.callback_ = std::move(cb);
  if (cancelled) reg.callback_->Run();
  return reg;
}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& o) noexcept {
  if (this != &o) {
    Reset();
    callback_ = std::move(o.callback_);
  }
  return *this;
}

void CancelRegistration::Reset() {
  if (!callback_) return;
  std::shared_ptr<CancelCallback> cb = std::move(callback_);
  for (CancelCallback::Link& link : cb->links) {
    std::lock_guard lk(link.state->mu);
    // Once cancelled, the list belongs to the cancelling thread.
    if (!link.state->cancelled.load(std::memory_order_relaxed))
      link.state->callbacks.erase(link.it);
  }
  int phase = CancelCallback::kPending;
  if (cb->phase.compare_exchange_strong(phase, CancelCallback::kDone, std::memory_order_acq_rel))
    return;
  if (running_callback == cb.get()) return;  // dropped from inside the callback
  while (phase == CancelCallback::kRunning) {
    cb->phase.wait(CancelCallback::kRunning, std::memory_order_acquire);
    phase = cb->phase.load(std::memory_order_acquire);
  }
}

}  // namespace mallsvc
