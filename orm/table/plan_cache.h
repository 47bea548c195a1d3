// Statement plans of the table models and the caches that keep them.
//
// A plan holds what a write needs beyond the record: the statement text, the
// read-back text and the field paths of the arguments and read-back columns.
// A table model keeps three caches (insert, update, upsert), each a map from a
// cache key to a plan under its own reader-writer lock: a look-up holds the
// lock for reading, a store for writing, and neither is held while planning or
// while a statement runs. Plans are never removed.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mallsvc::orm::table {

// The plan of an insert or an upsert.
struct InsertPlan {
  std::string query;
  std::string ret_query;           // empty when nothing is read back
  std::vector<int> value_mapping;  // where each statement argument comes from
  std::vector<int> ret_mapping;    // where each read-back column goes
};

// The plan of an update.
struct UpdatePlan {
  std::string query;
  std::vector<int> value_mapping;  // the set columns, then the key column
};

template <typename Plan>
class PlanCache {
 public:
  // The plan stored under `key`, or null.
  std::shared_ptr<const Plan> Find(const std::string& key) const {
    std::shared_lock lock(mu_);
    auto it = plans_.find(key);
    return it == plans_.end() ? nullptr : it->second;
  }

  // Stores `plan` under `key`, replacing an equal plan that another call
  // stored meanwhile.
  void Store(const std::string& key, std::shared_ptr<const Plan> plan) {
    std::unique_lock lock(mu_);
    plans_.insert_or_assign(key, std::move(plan));
  }

  size_t size() const {
    std::shared_lock lock(mu_);
    return plans_.size();
  }

  // The stored keys, in no particular order.
  std::vector<std::string> Keys() const {
    std::shared_lock lock(mu_);
    std::vector<std::string> keys;
    for (const auto& [key, plan] : plans_) keys.push_back(key);
    return keys;
  }

  // Drops every plan (tests only; the service never clears a cache).
  void ClearForTest() {
    std::unique_lock lock(mu_);
    plans_.clear();
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const Plan>> plans_;
};

}  // namespace mallsvc::orm::table
