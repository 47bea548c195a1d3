// The reporter of the benchmarks: the usual console table, then each
// measured side's rate beside its reference's, as ratios.
//
// A run's rate is iterations per second of real time; its CPU time per
// iteration is that of the benchmark's threads (user and system), which load
// on the machine disturbs less than the rate. Runs are grouped by
// their name without any "/round:N" part, so that a side measured in
// alternating rounds gives the median of its rounds:
//
//   RatioReporter reporter;
//   benchmark::RunSpecifiedBenchmarks(&reporter);
//   reporter.PrintRatios("BM_FindModel", "BM_FindDirect");
//   // ratio BM_FindModel / BM_FindDirect: 0.973 (median of 1 and 1 runs;
//   //   CPU per iteration 18.2 us / 17.9 us)
//
// PrintRatios pairs every group whose name begins with the reference's prefix
// with the group of the same name under the measured prefix, so one call
// covers every thread count or argument of a pair.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace mallsvc::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.real_accumulated_time <= 0) {
        continue;
      }
      const double n = static_cast<double>(r.iterations);
      Runs& g = groups_[Group(r.benchmark_name())];
      g.rates.push_back(n / r.real_accumulated_time);
      g.cpu_us.push_back(r.cpu_accumulated_time / n * 1e6);
    }
  }

  // The median rate of the runs of `group` (iterations per second); 0 when none.
  double Rate(const std::string& group) const {
    auto it = groups_.find(group);
    return it == groups_.end() ? 0 : Median(it->second.rates);
  }
  // The median CPU time per iteration of the runs of `group`, in
  // microseconds; 0 when none.
  double CpuMicros(const std::string& group) const {
    auto it = groups_.find(group);
    return it == groups_.end() ? 0 : Median(it->second.cpu_us);
  }

  // Prints "ratio <measured> / <reference>: <rate ratio>" for every group
  // under `reference_prefix` that has a counterpart under `measured_prefix`;
  // gives the last ratio printed (0 when none).
  double PrintRatios(const std::string& measured_prefix,
                     const std::string& reference_prefix) const {
    double last = 0;
    for (const auto& [group, runs] : groups_) {
      if (group.rfind(reference_prefix, 0) != 0) continue;
      const std::string measured = measured_prefix + group.substr(reference_prefix.size());
      auto it = groups_.find(measured);
      const double reference_rate = Rate(group);
      if (it == groups_.end() || reference_rate <= 0) continue;
      last = Rate(measured) / reference_rate;
      std::printf(
          "ratio %s / %s: %.3f (median of %zu and %zu runs; CPU per iteration %.1f us / %.1f "
          "us)\n",
          measured.c_str(), group.c_str(), last, it->second.rates.size(), runs.rates.size(),
          CpuMicros(measured), CpuMicros(group));
    }
    return last;
  }

 private:
  // The run's name without "/round:N".
  static std::string Group(std::string name) {
    size_t at = name.find("/round:");
    if (at == std::string::npos) return name;
    size_t end = name.find('/', at + 1);
    name.erase(at, end == std::string::npos ? std::string::npos : end - at);
    return name;
  }

  struct Runs {
    std::vector<double> rates;
    std::vector<double> cpu_us;
  };

  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

  std::map<std::string, Runs> groups_;
};

}  // namespace mallsvc::bench
