// Gathered metric values and their rendering in the Prometheus text
// exposition format (version 0.0.4).
//
//   MetricFamily f{"req_total", "Number of RPC requests received.", MetricType::kCounter, {}};
//   f.metrics.push_back({{{"method", "GetList"}}, 3});
//   std::string text = ExpositionText({f});
//   // # HELP req_total Number of RPC requests received.
//   // # TYPE req_total counter
//   // req_total{method="GetList"} 3
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mallsvc::platform::prometheus {

enum class MetricType { kCounter, kGauge, kSummary };

using Labels = std::vector<std::pair<std::string, std::string>>;

struct Metric {
  Labels labels;
  double value = 0;  // counters and gauges
  // Summaries: (quantile, value) pairs, the sum and the count of observations.
  std::vector<std::pair<double, double>> quantiles;
  double sum = 0;
  uint64_t count = 0;
};

struct MetricFamily {
  std::string name;
  std::string help;
  MetricType type = MetricType::kCounter;
  std::vector<Metric> metrics;
};

// The text format of `families`, in the order given; a family without
// metrics prints nothing.
std::string ExpositionText(const std::vector<MetricFamily>& families);

// A sample value as text: shortest round-trip form, "NaN", "+Inf", "-Inf".
std::string FormatValue(double v);

// True for a valid metric or label name ([a-zA-Z_:][a-zA-Z0-9_:]*; no ":" in
// label names).
bool ValidMetricName(const std::string& name);
bool ValidLabelName(const std::string& name);

}  // namespace mallsvc::platform::prometheus
