/*
 * Checks the exposition text, registry errors, number formatting, summaries and process figures
 * through the public interface. The summary tests replace the clock with FakeClock, so the window
 * moves only when a test advances it. The sliding-window test reuses one summary throughout, which
 * makes the order of its observations, clock steps and writes matter.
 */
#include "platform/prometheus/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "platform/prometheus/process_collector.h"
#include "testing/matchers.h"

namespace mallsvc::platform::prometheus {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testenv::IsOk;

TEST(Registry, ExpositionOfCountersAndGauges) {
  Registry reg;
  auto requests = std::make_shared<CounterVec>("req_total", "Number of RPC requests received.",
                                               std::vector<std::string>{"method"});
  auto active = std::make_shared<GaugeVec>("data_count", "Count of current active entities",
                                           std::vector<std::string>{"query"});
  ASSERT_THAT(reg.Register(requests), IsOk());
  ASSERT_THAT(reg.Register(active), IsOk());
  // Gather still returns both families here, but neither has a metric yet.
  EXPECT_EQ(ExpositionText(reg.Gather()), "") << "families without series print nothing";

  requests->WithLabelValues({"GetList"}).Inc();
  requests->WithLabelValues({"GetList"}).Inc();
  requests->WithLabelValues({"(Unknown)"}).Add(0.5);
  // This value holds quotes, a backslash and a newline, so it covers all three escapes.
  requests->WithLabelValues({"odd \"x\"\\\n"}).Inc();
  EXPECT_EQ(ExpositionText(reg.Gather()),
            "# HELP req_total Number of RPC requests received.\n"
            "# TYPE req_total counter\n"
            "req_total{method=\"(Unknown)\"} 0.5\n"
            "req_total{method=\"GetList\"} 2\n"
            "req_total{method=\"odd \\\"x\\\"\\\\\\n\"} 1\n");

  active->WithLabelValues({"q"}).Set(-3);
  std::string text = ExpositionText(reg.Gather());
  // Position 0 shows that data_count comes first although it was registered second.
  EXPECT_EQ(text.find("# HELP data_count Count of current active entities\n"
                      "# TYPE data_count gauge\ndata_count{query=\"q\"} -3\n"),
            0u)
      << "families are sorted by name: " << text;

  // The family has one label name, so two values must be refused.
  EXPECT_THROW(requests->WithLabelValues({"a", "b"}), Panic);
}

TEST(Registry, RejectsClashesAndBadNames) {
  Registry reg;
  ASSERT_THAT(
      reg.Register(std::make_shared<CounterVec>("a_total", "h", std::vector<std::string>{})),
      IsOk());
  // A gauge clashes with a counter here because the registry compares names, not kinds.
  Error dup = reg.Register(std::make_shared<GaugeVec>("a_total", "h", std::vector<std::string>{}));
  EXPECT_EQ(dup.Text(), "duplicate metrics collector registration attempted: \"a_total\"");
  Error bad = reg.Register(std::make_shared<GaugeVec>("1abc", "h", std::vector<std::string>{}));
  EXPECT_EQ(bad.Text(), "invalid metric name \"1abc\"");
}

TEST(FormatValue, Forms) {
  EXPECT_EQ(FormatValue(1), "1");
  EXPECT_EQ(FormatValue(0.25), "0.25");
  EXPECT_EQ(FormatValue(NAN), "NaN");
  EXPECT_EQ(FormatValue(INFINITY), "+Inf");
  EXPECT_EQ(FormatValue(-INFINITY), "-Inf");
  // One third has no finite decimal form, so getting the same double back shows that no precision
  // was lost.
  EXPECT_EQ(std::stod(FormatValue(1.0 / 3)), 1.0 / 3);
}

class FakeClock {
 public:
  std::chrono::steady_clock::time_point Now() const { return now_; }
  void Advance(std::chrono::nanoseconds d) { now_ += d; }

 private:
  std::chrono::steady_clock::time_point now_ =
      std::chrono::steady_clock::time_point() + minutes(60);
};

// The lambda refers to `clock`, so the clock must outlive every summary built from these options.
SummaryOpts Opts(FakeClock& clock) {
  SummaryOpts opts;
  opts.objectives = {{0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}};
  opts.now = [&clock] { return clock.Now(); };
  return opts;
}

TEST(Summary, QuantilesSlideOverTenMinutesWhileSumAndCountAccumulate) {
  FakeClock clock;
  SummaryVec vec("resp_time_sec", "RPC latency distributions.", {"method", "status"}, Opts(clock));
  Summary& s = vec.WithLabelValues({"GetList", "200"});
  // 1000 values fill the 500-value buffer exactly twice, so all the ones reach the streams before
  // the clock moves.
  for (int i = 0; i < 1000; ++i) s.Observe(1);
  clock.Advance(minutes(5));
  // The twos wait in the buffer until Write. By then the steps at 2 and 4 minutes have passed, so
  // streams 0 and 1 restart and take only twos, while stream 2 answers with all 1020 values.
  for (int i = 0; i < 20; ++i) s.Observe(2);

  Metric m;
  s.Write(m);
  ASSERT_EQ(m.quantiles.size(), 3u);
  EXPECT_EQ(m.quantiles[0], std::make_pair(0.5, 1.0));
  // Rank 0.99 * 1020 is about 1010, beyond the 1000 ones, while the median near rank 510 is still
  // a one.
  EXPECT_EQ(m.quantiles[2].second, 2.0) << "the 2% of twos shows at 0.99";
  EXPECT_EQ(m.count, 1020u);
  EXPECT_EQ(m.sum, 1040);

  // Ten and a half minutes after the first values, only the later ones count.
  clock.Advance(minutes(5) + seconds(30));
  s.Write(m);
  EXPECT_EQ(m.quantiles[0].second, 2.0);
  EXPECT_EQ(m.count, 1020u);

  // After a quiet window the quantiles are unknown; sum and count remain.
  clock.Advance(minutes(11));
  s.Write(m);
  EXPECT_TRUE(std::isnan(m.quantiles[0].second));
  EXPECT_EQ(m.count, 1020u);
  EXPECT_EQ(m.sum, 1040);

  Registry reg;
  // The empty deleter keeps the shared pointer from deleting `vec`, which lives on the stack and
  // outlives `reg`.
  auto shared = std::shared_ptr<SummaryVec>(&vec, [](SummaryVec*) {});
  ASSERT_THAT(reg.Register(shared), IsOk());
  EXPECT_EQ(ExpositionText(reg.Gather()),
            "# HELP resp_time_sec RPC latency distributions.\n"
            "# TYPE resp_time_sec summary\n"
            "resp_time_sec{method=\"GetList\",status=\"200\",quantile=\"0.5\"} NaN\n"
            "resp_time_sec{method=\"GetList\",status=\"200\",quantile=\"0.9\"} NaN\n"
            "resp_time_sec{method=\"GetList\",status=\"200\",quantile=\"0.99\"} NaN\n"
            "resp_time_sec_sum{method=\"GetList\",status=\"200\"} 1040\n"
            "resp_time_sec_count{method=\"GetList\",status=\"200\"} 1020\n");
}

// Eight threads race to create and update the same two series. The clock is never advanced, so
// they only read it.
TEST(Summary, ConcurrentObservationsAreAllCounted) {
  FakeClock clock;
  SummaryVec vec("t", "h", {"m"}, Opts(clock));
  CounterVec counter("c_total", "h", {"m"});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while threads run. The other captures
    // are references, so the threads are joined before those objects are used again or destroyed.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        vec.WithLabelValues({t % 2 ? "a" : "b"}).Observe(i);
        counter.WithLabelValues({t % 2 ? "a" : "b"}).Inc();
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<MetricFamily> out;
  vec.Collect(out);
  counter.Collect(out);
  ASSERT_EQ(out[0].metrics.size(), 2u);
  // 8 threads times 5000 rounds make 40000, split between "a" and "b"; a lost update or a doubled
  // series would change the total.
  EXPECT_EQ(out[0].metrics[0].count + out[0].metrics[1].count, 40000u);
  EXPECT_EQ(out[1].metrics[0].value + out[1].metrics[1].value, 40000);
}

TEST(ProcessCollector, ReportsThisProcess) {
  Registry reg;
  ASSERT_THAT(reg.Register(NewProcessCollector()), IsOk());
  std::map<std::string, double> values;
  for (const MetricFamily& f : reg.Gather()) {
    ASSERT_EQ(f.metrics.size(), 1u) << f.name;
    // A family that was not reported reads as 0 from the map below, which fails the checks that
    // need a positive value.
    values[f.name] = f.metrics[0].value;
  }
  EXPECT_GT(values["process_resident_memory_bytes"], 1 << 20);
  EXPECT_GE(values["process_virtual_memory_bytes"], values["process_resident_memory_bytes"]);
  EXPECT_GE(values["process_open_fds"], 3);
  EXPECT_GE(values["process_max_fds"], values["process_open_fds"]);
  EXPECT_GT(values["process_start_time_seconds"], 1.6e9);
  // The extra second leaves room for rounding, since std::time gives whole seconds.
  EXPECT_LE(values["process_start_time_seconds"], static_cast<double>(std::time(nullptr)) + 1);
  EXPECT_GE(values["process_cpu_seconds_total"], 0);
  EXPECT_GT(values["process_virtual_memory_max_bytes"], 0);
}

}  // namespace
}  // namespace mallsvc::platform::prometheus
