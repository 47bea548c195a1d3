#include "util/context.h"

namespace mallsvc {

struct Context::Node {
  std::shared_ptr<const Node> parent;
  std::string key;
  std::any value;
  bool has_value = false;
  std::shared_ptr<std::atomic<bool>> cancelled;  // this node's own cancel state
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
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->cancelled = std::make_shared<std::atomic<bool>>(false);
  Canceller c;
  c.flag_ = n->cancelled;
  return {Context(std::move(n)), c};
}

void Context::Canceller::Cancel() const {
  if (flag_) flag_->store(true, std::memory_order_release);
}

const std::any* Context::Find(std::string_view key) const {
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    if (n->has_value && n->key == key) return &n->value;
  }
  return nullptr;
}

bool Context::Done() const {
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    if (n->cancelled && n->cancelled->load(std::memory_order_acquire)) return true;
  }
  return false;
}

const Error& Context::ErrCanceled() {
  static const Error err = Error::New("context canceled");
  return err;
}

Error Context::Err() const { return Done() ? ErrCanceled() : Error(); }

}  // namespace mallsvc
