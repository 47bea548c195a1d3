// Counters, gauges and summaries with labels, and the registry that gathers
// them for the metrics page.
//
//   auto requests = std::make_shared<CounterVec>("req_total", "Requests.", {"method"});
//   if (Error err = registry.Register(requests); err) ...
//   requests->WithLabelValues({"GetList"}).Inc();
//   std::string page = ExpositionText(registry.Gather());
//
// Every operation is safe to call from many threads at once. A label
// combination's series is created on its first use.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/prometheus/metric_family.h"
#include "platform/prometheus/quantile_stream.h"
#include "util/error.h"

namespace mallsvc::platform::prometheus {

// Anything that can be registered: it names its families and reports them.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual std::vector<std::string> FamilyNames() const = 0;
  virtual void Collect(std::vector<MetricFamily>& out) const = 0;
};

class Registry {
 public:
  // Adds `c`. Error when one of its family names is invalid or already
  // registered; nothing is added then.
  Error Register(std::shared_ptr<Collector> c);
  // Every family of every collector, sorted by name.
  std::vector<MetricFamily> Gather() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Collector>> collectors_;
  std::vector<std::string> names_;
};

class Counter {
 public:
  void Inc() { Add(1); }
  // `v` must not be negative.
  void Add(double v) { value_.fetch_add(v, std::memory_order_relaxed); }
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

class Gauge {
 public:
  void Set(double v) { value_.store(v, std::memory_order_relaxed); }
  void Add(double v) { value_.fetch_add(v, std::memory_order_relaxed); }
  void Inc() { Add(1); }
  void Dec() { Add(-1); }
  double Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

struct SummaryOpts {
  // Quantile -> allowed rank error.
  std::map<double, double> objectives;
  // Observations older than this leave the quantiles (not the sum or count).
  std::chrono::nanoseconds max_age = std::chrono::minutes(10);
  // The window slides in this many steps.
  int age_buckets = 5;
  // The clock; tests replace it.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// Quantiles over a sliding window of `max_age`, plus the cumulative sum and
// count. The window is kept as `age_buckets` streams started one step apart;
// each observation goes into all of them, the oldest answers queries and is
// restarted when its age passes `max_age`.
class Summary {
 public:
  explicit Summary(const SummaryOpts& opts);
  void Observe(double v);
  // Fills the quantiles (NaN when the window is empty), sum and count.
  void Write(Metric& out);

 private:
  void FlushLocked();
  void RotateLocked(std::chrono::steady_clock::time_point now);

  const SummaryOpts opts_;
  std::mutex mu_;
  std::vector<TargetedQuantileStream> streams_;
  size_t head_ = 0;  // the oldest stream
  std::chrono::steady_clock::time_point head_expiry_;
  std::chrono::nanoseconds step_;
  std::vector<double> hot_;
  double sum_ = 0;
  uint64_t count_ = 0;
};

// A family of metrics of one kind, one per combination of label values.
template <typename M>
class MetricVec : public Collector {
 public:
  MetricVec(std::string name, std::string help, std::vector<std::string> label_names)
      : name_(std::move(name)), help_(std::move(help)), label_names_(std::move(label_names)) {}

  // The metric for `values` (one per label name, in order); throws Panic when
  // the number of values is wrong.
  M& WithLabelValues(std::initializer_list<std::string_view> values) {
    if (values.size() != label_names_.size()) {
      throw Panic("metric " + name_ + ": " + std::to_string(values.size()) + " label values for " +
                  std::to_string(label_names_.size()) + " labels");
    }
    thread_local std::string key;  // keeps its room from one call to the next
    key.clear();
    for (std::string_view v : values) {
      key += v;
      key += '\xff';
    }
    {
      std::shared_lock<std::shared_mutex> lock(mu_);
      if (auto it = series_.find(key); it != series_.end()) return *it->second.metric;
    }
    std::unique_lock<std::shared_mutex> lock(mu_);
    auto [it, inserted] = series_.try_emplace(key);
    if (inserted) {
      size_t i = 0;
      for (std::string_view v : values) it->second.labels.emplace_back(label_names_[i++], v);
      it->second.metric = NewMetric();
    }
    return *it->second.metric;
  }

  std::vector<std::string> FamilyNames() const override { return {name_}; }
  const std::vector<std::string>& label_names() const { return label_names_; }

  void Collect(std::vector<MetricFamily>& out) const override {
    MetricFamily f{name_, help_, Type(), {}};
    std::shared_lock<std::shared_mutex> lock(mu_);
    for (const auto& [key, s] : series_) {
      Metric m;
      m.labels = s.labels;
      Fill(*s.metric, m);
      f.metrics.push_back(std::move(m));
    }
    lock.unlock();
    std::sort(f.metrics.begin(), f.metrics.end(),
              [](const Metric& a, const Metric& b) { return a.labels < b.labels; });
    out.push_back(std::move(f));
  }

 protected:
  virtual std::unique_ptr<M> NewMetric() const = 0;
  virtual MetricType Type() const = 0;
  virtual void Fill(M& metric, Metric& out) const = 0;

 private:
  struct Series {
    Labels labels;
    std::unique_ptr<M> metric;
  };
  std::string name_;
  std::string help_;
  std::vector<std::string> label_names_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Series> series_;
};

class CounterVec : public MetricVec<Counter> {
 public:
  using MetricVec::MetricVec;

 protected:
  std::unique_ptr<Counter> NewMetric() const override { return std::make_unique<Counter>(); }
  MetricType Type() const override { return MetricType::kCounter; }
  void Fill(Counter& c, Metric& out) const override { out.value = c.Value(); }
};

class GaugeVec : public MetricVec<Gauge> {
 public:
  using MetricVec::MetricVec;

 protected:
  std::unique_ptr<Gauge> NewMetric() const override { return std::make_unique<Gauge>(); }
  MetricType Type() const override { return MetricType::kGauge; }
  void Fill(Gauge& g, Metric& out) const override { out.value = g.Value(); }
};

class SummaryVec : public MetricVec<Summary> {
 public:
  SummaryVec(std::string name, std::string help, std::vector<std::string> label_names,
             SummaryOpts opts)
      : MetricVec(std::move(name), std::move(help), std::move(label_names)),
        opts_(std::move(opts)) {}

 protected:
  std::unique_ptr<Summary> NewMetric() const override { return std::make_unique<Summary>(opts_); }
  MetricType Type() const override { return MetricType::kSummary; }
  void Fill(Summary& s, Metric& out) const override { s.Write(out); }

 private:
  SummaryOpts opts_;
};

}  // namespace mallsvc::platform::prometheus
