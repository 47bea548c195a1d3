/*
 * Holds the streaming quantile estimator to its error bounds by comparing its answers with exact
 * ranks. One helper feeds the values to a fresh stream, sorts its own copy of them and looks up
 * which ranks each answer occupies; a test runs it over inputs of different order and
 * distribution. Two more tests bound the number of kept samples and pin down the empty and reset
 * states. Fixed seeds make the generated inputs repeat from run to run.
 */
#include "platform/prometheus/quantile_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace mallsvc::platform::prometheus {
namespace {

const std::vector<TargetedQuantileStream::Target> kTargets = {
    {0.5, 0.05}, {0.9, 0.01}, {0.99, 0.001}};

// Checks that every target's answer has a true rank within its error.
void ExpectWithinTargets(const std::vector<double>& values) {
  TargetedQuantileStream s(kTargets);
  for (double v : values) s.Insert(v);
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const double n = static_cast<double>(sorted.size());
  for (const auto& t : kTargets) {
    SCOPED_TRACE("q=" + std::to_string(t.quantile));
    double got = s.Query(t.quantile);
    // Ranks (1-based) that the answer occupies in the sorted data.
    double lo =
        static_cast<double>(std::lower_bound(sorted.begin(), sorted.end(), got) - sorted.begin()) +
        1;
    // Repeated values occupy a span of ranks: in {1, 2, 2, 3} the answer 2 has lo = 2 and hi = 3.
    // An answer passes when its span overlaps the allowed one, which matters for the input with
    // seven distinct values.
    double hi =
        static_cast<double>(std::upper_bound(sorted.begin(), sorted.end(), got) - sorted.begin());
    // For the three-value input and q = 0.5 the wanted rank is ceil(1.5) = 2 with a slack of 0.15,
    // so only the middle value passes.
    double want_lo = std::ceil(t.quantile * n) - t.epsilon * n;
    double want_hi = std::ceil(t.quantile * n) + t.epsilon * n;
    EXPECT_TRUE(hi >= want_lo && lo <= want_hi) << "answer " << got << " has ranks " << lo << ".."
                                                << hi << ", allowed " << want_lo << ".." << want_hi;
  }
  EXPECT_EQ(s.Count(), values.size());
}

TEST(TargetedQuantileStream, ErrorTargetsHoldForManyShapes) {
  std::mt19937_64 rng(42);
  const size_t n = 200000;
  std::vector<double> uniform(n), exponential(n), ascending(n), descending(n), coarse(n), zigzag(n);
  std::uniform_real_distribution<double> u(0, 1);
  std::exponential_distribution<double> e(50);
  for (size_t i = 0; i < n; ++i) {
    uniform[i] = u(rng);
    exponential[i] = e(rng);
    ascending[i] = static_cast<double>(i);
    descending[i] = static_cast<double>(n - i);
    coarse[i] = static_cast<double>(rng() % 7);
    // Low values rise while high ones fall (0, 199999, 2, 199997, ...), so inserts alternate
    // between the two ends.
    zigzag[i] = static_cast<double>(i % 2 == 0 ? i : n - i);
  }
  {
    SCOPED_TRACE("uniform");
    ExpectWithinTargets(uniform);
  }
  {
    SCOPED_TRACE("exponential");
    ExpectWithinTargets(exponential);
  }
  {
    SCOPED_TRACE("ascending");
    ExpectWithinTargets(ascending);
  }
  {
    SCOPED_TRACE("descending");
    ExpectWithinTargets(descending);
  }
  {
    SCOPED_TRACE("zigzag");
    ExpectWithinTargets(zigzag);
  }
  {
    SCOPED_TRACE("few distinct values");
    ExpectWithinTargets(coarse);
  }
  {
    SCOPED_TRACE("small");
    ExpectWithinTargets({3, 1, 2});
  }
}

TEST(TargetedQuantileStream, MemoryStaysSmall) {
  TargetedQuantileStream s(kTargets);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < 1000000; ++i) s.Insert(u(rng));
  EXPECT_LT(s.SampleCount(), 20000u) << "far fewer samples than values";
}

TEST(TargetedQuantileStream, EmptyAndReset) {
  TargetedQuantileStream s(kTargets);
  EXPECT_TRUE(std::isnan(s.Query(0.5)));
  s.Insert(4);
  EXPECT_EQ(s.Query(0.5), 4);
  EXPECT_EQ(s.Query(0.99), 4);
  s.Reset();
  EXPECT_EQ(s.Count(), 0u);
  EXPECT_TRUE(std::isnan(s.Query(0.9)));
}

}  // namespace
}  // namespace mallsvc::platform::prometheus
