/*
 * Renders gathered metric families as text for a Prometheus scraper and checks metric and label
 * names. ExpositionText walks the families and passes each sample to AppendSample, which adds
 * labels through AppendLabels and the number through FormatValue, all appended to one string.
 * Rendering does not run the name checks, so names are printed exactly as given.
 */
#include "platform/prometheus/metric_family.h"

#include <fmt/format.h>

#include <cmath>

namespace mallsvc::platform::prometheus {
namespace {

// Quotes are escaped only when `quote` is set, because label values stand between quotes and help
// text does not. A raw newline would end the line early in both.
void AppendEscaped(std::string& out, const std::string& s, bool quote) {
  for (char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

// The extra label follows the metric's own labels. Its value is written unescaped, so it must hold
// no quote, backslash or newline; ExpositionText passes a formatted number.
void AppendLabels(std::string& out, const Labels& labels, const char* extra_name,
                  const std::string& extra_value) {
  if (labels.empty() && extra_name == nullptr) return;
  out += '{';
  bool first = true;
  for (const auto& [name, value] : labels) {
    if (!first) out += ',';
    first = false;
    out += name;
    out += "=\"";
    AppendEscaped(out, value, true);
    out += '"';
  }
  if (extra_name != nullptr) {
    if (!first) out += ',';
    out += extra_name;
    out += "=\"";
    out += extra_value;
    out += '"';
  }
  out += '}';
}

void AppendSample(std::string& out, const std::string& name, const char* suffix,
                  const Labels& labels, const char* extra_name, const std::string& extra_value,
                  double value) {
  out += name;
  out += suffix;
  AppendLabels(out, labels, extra_name, extra_value);
  out += ' ';
  out += FormatValue(value);
  out += '\n';
}

const char* TypeName(MetricType t) {
  switch (t) {
    case MetricType::kCounter:
      return "counter";
    case MetricType::kGauge:
      return "gauge";
    case MetricType::kSummary:
      return "summary";
  }
  return "untyped";
}

bool ValidName(const std::string& name, bool colon_ok) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // A digit is accepted anywhere but first: "a1" passes and "1a" fails.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
              (colon_ok && c == ':') || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool ValidMetricName(const std::string& name) { return ValidName(name, true); }
bool ValidLabelName(const std::string& name) { return ValidName(name, false); }

std::string FormatValue(double v) {
  // NaN and infinities are handled first because fmt would spell them "nan" and "inf".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return fmt::format("{}", v);
}

std::string ExpositionText(const std::vector<MetricFamily>& families) {
  std::string out;
  for (const MetricFamily& f : families) {
    if (f.metrics.empty()) continue;
    out += "# HELP ";
    out += f.name;
    out += ' ';
    AppendEscaped(out, f.help, false);
    out += "\n# TYPE ";
    out += f.name;
    out += ' ';
    out += TypeName(f.type);
    out += '\n';
    for (const Metric& m : f.metrics) {
      if (f.type != MetricType::kSummary) {
        AppendSample(out, f.name, "", m.labels, nullptr, {}, m.value);
        continue;
      }
      // A summary with three quantiles prints five lines: three quantiles, then _sum and _count.
      for (const auto& [q, value] : m.quantiles) {
        AppendSample(out, f.name, "", m.labels, "quantile", FormatValue(q), value);
      }
      AppendSample(out, f.name, "_sum", m.labels, nullptr, {}, m.sum);
      AppendSample(out, f.name, "_count", m.labels, nullptr, {}, static_cast<double>(m.count));
    }
  }
  return out;
}

}  // namespace mallsvc::platform::prometheus
