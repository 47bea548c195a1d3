/*
 * Implements the registry and the sliding-window summary. Registry checks names on registration
 * and later asks each collector for its families. Summary gathers observations in a buffer and
 * moves them in batches into several overlapping quantile streams, while sum and count are updated
 * at once. Rotation happens only during a flush, so a read flushes first.
 */
#include "platform/prometheus/metrics.h"

#include <algorithm>
#include <limits>

namespace mallsvc::platform::prometheus {
namespace {

constexpr size_t kHotBufferCap = 500;

}  // namespace

Error Registry::Register(std::shared_ptr<Collector> c) {
  std::vector<std::string> names = c->FamilyNames();
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (!ValidMetricName(name)) return Error::New("invalid metric name \"" + name + "\"");
    // The second search covers earlier names of the same collector: {"a", "b", "a"} fails at i =
    // 2. Nothing is stored until the whole list has passed.
    if (std::find(names_.begin(), names_.end(), name) != names_.end() ||
        std::find(names.begin(), names.begin() + static_cast<long>(i), name) !=
            names.begin() + static_cast<long>(i)) {
      return Error::New("duplicate metrics collector registration attempted: \"" + name + "\"");
    }
  }
  names_.insert(names_.end(), names.begin(), names.end());
  collectors_.push_back(std::move(c));
  return Error();
}

std::vector<MetricFamily> Registry::Gather() const {
  std::vector<std::shared_ptr<Collector>> collectors;
  {
    // Only the pointer list is copied under the lock, so a slow Collect does not hold up Register.
    std::lock_guard<std::mutex> lock(mu_);
    collectors = collectors_;
  }
  std::vector<MetricFamily> out;
  for (const auto& c : collectors) c->Collect(out);
  std::sort(out.begin(), out.end(),
            [](const MetricFamily& a, const MetricFamily& b) { return a.name < b.name; });
  return out;
}

Summary::Summary(const SummaryOpts& opts) : opts_(opts) {
  std::vector<TargetedQuantileStream::Target> targets;
  for (const auto& [q, e] : opts.objectives) targets.push_back({q, e});
  int buckets = std::max(1, opts.age_buckets);
  streams_.assign(static_cast<size_t>(buckets), TargetedQuantileStream(targets));
  // With the defaults, 10 minutes over 5 buckets gives a step of 2 minutes.
  step_ = opts.max_age / buckets;
  head_expiry_ = opts.now() + step_;
  hot_.reserve(kHotBufferCap);
}

void Summary::Observe(double v) {
  std::lock_guard<std::mutex> lock(mu_);
  hot_.push_back(v);
  sum_ += v;
  ++count_;
  if (hot_.size() >= kHotBufferCap) FlushLocked();
}

void Summary::RotateLocked(std::chrono::steady_clock::time_point now) {
  // Each passed step restarts the oldest stream, which then becomes the
  // newest; after a whole window without rotation every stream restarts.
  for (size_t passed = 0; now >= head_expiry_ && passed < streams_.size(); ++passed) {
    streams_[head_].Reset();
    head_ = (head_ + 1) % streams_.size();
    head_expiry_ += step_;
  }
  // After a long quiet spell the expiry still lies in the past, so the schedule restarts from now.
  if (now >= head_expiry_) head_expiry_ = now + step_;
}

// The caller holds mu_. Rotation comes before the inserts, since a stream reset afterwards would
// lose the values just added.
void Summary::FlushLocked() {
  RotateLocked(opts_.now());
  for (double v : hot_) {
    for (TargetedQuantileStream& s : streams_) s.Insert(v);
  }
  hot_.clear();
}

void Summary::Write(Metric& out) {
  std::lock_guard<std::mutex> lock(mu_);
  FlushLocked();
  out.quantiles.clear();
  for (const auto& [q, e] : opts_.objectives) {
    out.quantiles.emplace_back(q, streams_[head_].Query(q));
  }
  out.sum = sum_;
  out.count = count_;
}

}  // namespace mallsvc::platform::prometheus
