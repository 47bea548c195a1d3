#include "platform/prometheus/quantile_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mallsvc::platform::prometheus {
namespace {

constexpr size_t kBatch = 500;

}  // namespace

TargetedQuantileStream::TargetedQuantileStream(std::vector<Target> targets)
    : targets_(std::move(targets)) {
  // The targeted invariant lets the rank uncertainty of a sample at distance
  // d below a target grow by 2e·d/(1-q); a query can then miss by up to
  // e/(1 - 2e/(1-q)) of n. Working with the smaller e' = e(1-q)/(1-q+2e)
  // brings that bound back to e.
  for (Target& t : targets_) {
    t.epsilon = t.epsilon * (1 - t.quantile) / (1 - t.quantile + 2 * t.epsilon);
  }
  buffer_.reserve(kBatch);
}

double TargetedQuantileStream::Allowed(double r, double n) const {
  double best = std::numeric_limits<double>::max();
  for (const Target& t : targets_) {
    double f = r >= t.quantile * n ? 2 * t.epsilon * r / t.quantile
                                   : 2 * t.epsilon * (n - r) / (1 - t.quantile);
    best = std::min(best, f);
  }
  return best;
}

void TargetedQuantileStream::Insert(double v) {
  buffer_.push_back(v);
  if (buffer_.size() >= kBatch) Flush();
}

void TargetedQuantileStream::Flush() {
  if (buffer_.empty()) return;
  std::sort(buffer_.begin(), buffer_.end());
  std::vector<Sample> merged;
  merged.reserve(samples_.size() + buffer_.size());
  size_t i = 0;
  int64_t rank = 0;  // sum of widths before the next position
  for (double v : buffer_) {
    while (i < samples_.size() && samples_[i].value <= v) {
      rank += samples_[i].width;
      merged.push_back(samples_[i++]);
    }
    ++n_;
    int64_t delta = 0;
    if (!merged.empty() && i < samples_.size()) {
      delta = std::max<int64_t>(0, static_cast<int64_t>(std::floor(Allowed(
                                       static_cast<double>(rank), static_cast<double>(n_)))) -
                                       1);
    }
    merged.push_back({v, 1, delta});
    rank += 1;
  }
  while (i < samples_.size()) merged.push_back(samples_[i++]);
  samples_ = std::move(merged);
  buffer_.clear();
  Compress();
}

void TargetedQuantileStream::Compress() {
  if (samples_.size() < 3) return;
  const double n = static_cast<double>(n_);
  // Walk from the end; `kept` collects survivors in reverse order. A sample
  // folds into its successor when the successor's rank uncertainty stays
  // within what is allowed at the sample's rank.
  std::vector<Sample> kept;
  kept.reserve(samples_.size());
  kept.push_back(samples_.back());
  int64_t suffix = samples_.back().width;  // widths of samples after the current one
  for (size_t idx = samples_.size() - 1; idx-- > 0;) {
    const Sample& cur = samples_[idx];
    Sample& next = kept.back();
    double rank = n - static_cast<double>(suffix) - static_cast<double>(cur.width);
    suffix += cur.width;
    if (idx > 0 && static_cast<double>(cur.width + next.width + next.delta) <= Allowed(rank, n)) {
      next.width += cur.width;
    } else {
      kept.push_back(cur);
    }
  }
  std::reverse(kept.begin(), kept.end());
  samples_ = std::move(kept);
}

double TargetedQuantileStream::Query(double q) {
  Flush();
  if (samples_.empty()) return std::numeric_limits<double>::quiet_NaN();
  const double n = static_cast<double>(n_);
  double target = std::ceil(q * n) + Allowed(q * n, n) / 2;
  int64_t rank = 0;
  for (size_t i = 1; i < samples_.size(); ++i) {
    rank += samples_[i - 1].width;
    const Sample& s = samples_[i];
    if (static_cast<double>(rank + s.width + s.delta) > target) return samples_[i - 1].value;
  }
  return samples_.back().value;
}

void TargetedQuantileStream::Reset() {
  samples_.clear();
  buffer_.clear();
  n_ = 0;
}

size_t TargetedQuantileStream::SampleCount() {
  Flush();
  return samples_.size();
}

}  // namespace mallsvc::platform::prometheus
