// A streaming estimator of targeted quantiles with bounded error.
//
// For each target (q, e) a query of q gives a value whose rank lies within
// e·n of q·n, n being the number of values inserted. The stream keeps a
// compressed, sorted list of samples whose size grows only with the
// logarithm of n (for fixed targets), so memory stays small; `Reset` empties
// it. The method is the biased-quantile summary of Cormode, Korn,
// Muthukrishnan and Srivastava ("Effective computation of biased quantiles
// over data streams", ICDE 2005), with targeted error bounds.
//
//   TargetedQuantileStream s({{0.5, 0.05}, {0.99, 0.001}});
//   for (double v : latencies) s.Insert(v);
//   double p99 = s.Query(0.99);
//
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mallsvc::platform::prometheus {

class TargetedQuantileStream {
 public:
  struct Target {
    double quantile;  // in (0, 1)
    double epsilon;   // allowed rank error, as a fraction of n
  };

  explicit TargetedQuantileStream(std::vector<Target> targets);

  // Adds one value (buffered; merged in batches).
  void Insert(double v);
  // The estimated `q` quantile; NaN when no value was inserted.
  double Query(double q);
  // Forgets every value.
  void Reset();

  uint64_t Count() const { return n_ + buffer_.size(); }
  // Samples kept (after merging the buffer), a measure of memory.
  size_t SampleCount();

 private:
  struct Sample {
    double value;
    int64_t width;  // g: rank distance to the previous sample
    int64_t delta;  // uncertainty of the rank
  };

  // Largest rank error allowed at rank `r` of `n` values.
  double Allowed(double r, double n) const;
  void Flush();
  void Compress();

  std::vector<Target> targets_;
  std::vector<Sample> samples_;
  std::vector<double> buffer_;
  uint64_t n_ = 0;  // values merged into samples_
};

}  // namespace mallsvc::platform::prometheus
