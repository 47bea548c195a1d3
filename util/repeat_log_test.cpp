// The bound on repeated log lines at given times: what is written whole, what
// is counted and when the counts are written.
#include "util/repeat_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/log_capture.h"
#include "util/log.h"

namespace mallsvc::util {
namespace {

using namespace std::chrono_literals;
using Clock = RepeatLog::Clock;
using ::testing::StartsWith;

// A RepeatLog with a 10 s interval whose count lines, and the lines the
// caller writes whole, land in `lines` in order.
class RepeatLogTest : public ::testing::Test {
 protected:
  RepeatLog::Options Opts(size_t max_keys = 1024) {
    return {.interval = 10s,
            .max_keys = max_keys,
            .writer = [this](log::Level, std::string_view line) { lines.emplace_back(line); }};
  }
  // An occurrence of `key` at t0 + `at`, written whole as "whole <key>"
  // when the log says so.
  void Occur(RepeatLog& log, const std::string& key, Clock::duration at) {
    if (log.Note(key, key + " label", log::Level::kErr, t0 + at)) lines.push_back("whole " + key);
  }

  const Clock::time_point t0 = Clock::now();
  std::vector<std::string> lines;
};

TEST_F(RepeatLogTest, ATenThousandFoldFailureWritesItsFirstThenCountsOverGrowingIntervals) {
  RepeatLog log(Opts());
  // 10,000 occurrences 3 ms apart: 30 s of one failure.
  for (int i = 0; i < 10000; ++i) Occur(log, "a", i * 3ms);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "whole a",
                       "a label: and 3,333 more in the last 10 s",  // at 10.002 s
                   }));
  // The failures stop: the last interval's count is written when it ends,
  // without a further occurrence.
  lines.clear();
  log.Flush(t0 + 29999ms);
  EXPECT_TRUE(lines.empty());
  log.Flush(t0 + 30s);
  EXPECT_EQ(lines, (std::vector<std::string>{"a label: and 6,666 more in the last 20 s"}));
  // The key stays followed: a repeat minutes later is counted, not written whole.
  lines.clear();
  Occur(log, "a", 5min);
  log.Flush(t0 + 5min + 10s);
  EXPECT_EQ(lines, (std::vector<std::string>{"a label: and 1 more in the last 10 s"}));
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(RepeatLogTest, WhatEachOccurrenceWrites) {
  struct Event {
    Clock::duration at;
    const char* key;  // null: Flush at `at`; "*": FlushAll at `at`
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a failure alone writes no count", {{0s, "a"}, {30s, nullptr}, {31s, "*"}}, {"whole a"}},
      {"quiet for a whole interval: counted, not whole again",
       {{0s, "a"}, {10s, "a"}, {21s, "a"}, {40s, nullptr}},
       {"whole a", "a label: and 1 more in the last 10 s", "a label: and 1 more in the last 20 s"}},
      {"a patient client, every 10 s: the intervals grow",
       {{0s, "a"},
        {10s, "a"},
        {20s, "a"},
        {30s, "a"},
        {40s, "a"},
        {50s, "a"},
        {60s, "a"},
        {70s, "a"},
        {130s, nullptr}},
       {"whole a", "a label: and 1 more in the last 10 s", "a label: and 2 more in the last 20 s",
        "a label: and 4 more in the last 40 s"}},
      {"quiet for less than an interval: counted, even across an interval's end",
       {{0s, "a"}, {9s, "a"}, {18s, "a"}, {27s, "a"}, {30s, nullptr}},
       {"whole a", "a label: and 1 more in the last 10 s", "a label: and 2 more in the last 20 s"}},
      {"an interval without repeats: the next is 10 s again",
       {{0s, "a"}, {5s, "a"}, {10s, nullptr}, {30s, nullptr}, {35s, "a"}, {40s, nullptr}},
       {"whole a", "a label: and 1 more in the last 10 s", "a label: and 1 more in the last 10 s"}},
      {"an hour after its whole line, whole again",
       {{0s, "a"}, {30min, "a"}, {3599s, "a"}, {3600s, nullptr}, {3601s, "a"}},
       {"whole a", "a label: and 1 more in the last 10 s", "a label: and 1 more in the last 10 s",
        "whole a"}},
      {"keys are apart",
       {{0s, "a"}, {1s, "b"}, {2s, "a"}, {3s, "b"}, {4s, "b"}, {10500ms, nullptr}, {11s, nullptr}},
       {"whole a", "whole b", "a label: and 1 more in the last 10 s",
        "b label: and 2 more in the last 10 s"}},
      {"a clean stop writes the interval under way",
       {{0s, "a"}, {1s, "a"}, {2s, "a"}, {3500ms, "*"}, {4s, "a"}},
       {"whole a", "a label: and 2 more in the last 3.5 s", "whole a"}},
      {"a clean stop writes an ended interval not written yet",
       {{0s, "a"}, {5s, "a"}, {13s, "*"}},
       {"whole a", "a label: and 1 more in the last 10 s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    RepeatLog log(Opts());
    for (const Event& e : c.events) {
      if (e.key == nullptr) {
        log.Flush(t0 + e.at);
      } else if (std::string_view(e.key) == "*") {
        log.FlushAll(t0 + e.at);
      } else {
        Occur(log, e.key, e.at);
      }
    }
    EXPECT_EQ(lines, c.lines);
  }
}

// A key that repeats every second without pause: its counts over 10 s, 20 s,
// 40 s and then a minute each; an hour after its whole line (at the end of
// the interval then under way) it is written whole again.
TEST_F(RepeatLogTest, AFailureThatNeverStopsIsCountedEachMinuteAndWholeEachHour) {
  RepeatLog log(Opts());
  for (int i = 0; i <= 3700; ++i) Occur(log, "a", i * 1s);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{
                "whole a", "a label: and 9 more in the last 10 s",
                "a label: and 20 more in the last 20 s", "a label: and 40 more in the last 40 s",
                "a label: and 60 more in the last 60 s", "a label: and 60 more in the last 60 s"}));
  // Boundaries at 10, 30, 70, 130 s and each minute after: the first at an
  // hour or later is 3,610 s.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "whole a"), 2);
  const auto again = std::find(lines.begin() + 1, lines.end(), "whole a");
  EXPECT_EQ(again - lines.begin(), 1 + 4 + 58);
  EXPECT_EQ(*(again - 1), "a label: and 60 more in the last 60 s");
}

// One client, eight kinds in turn, each every 10 s (9 to 11 s apart) for ten
// minutes: each kind is written whole once, then its repeats are counted, on
// the growing intervals, every occurrence in exactly one line.
TEST_F(RepeatLogTest, APatientClientOnEightKindsGetsEachWholeOnce) {
  RepeatLog log(Opts());
  constexpr int kKinds = 8;
  constexpr int kRounds = 60;
  for (int round = 0; round < kRounds; ++round) {
    for (int k = 0; k < kKinds; ++k) {
      // A round every 10 s, its kinds 1.25 s apart, moved by up to 1 s either way.
      const auto at = round * 10s + k * 1250ms + ((round * 7 + k * 3) % 21 - 10) * 100ms;
      Occur(log, "k" + std::to_string(k), at + 1s);
    }
  }
  log.Flush(t0 + 11min);
  for (int k = 0; k < kKinds; ++k) {
    const std::string key = "k" + std::to_string(k);
    SCOPED_TRACE(key);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "whole " + key), 1);
    int count_lines = 0;
    uint64_t counted = 0;
    for (const std::string& line : lines) {
      if (!line.starts_with(key + " label: and ")) continue;
      ++count_lines;
      counted += std::stoull(line.substr(key.size() + 12));
    }
    EXPECT_EQ(counted, uint64_t{kRounds} - 1);
    // 10 minutes: intervals of 10, 20, 40 s and a minute each after.
    EXPECT_LE(count_lines, 12);
  }
}

// Keys beyond the bound share one key: the first of them is written whole,
// the others counted under its label.
TEST_F(RepeatLogTest, KeysBeyondTheBoundShareOne) {
  RepeatLog log(Opts(/*max_keys=*/2));
  for (const char* key : {"a", "b", "c", "d", "e", "a"}) Occur(log, key, 1s);
  log.Flush(t0 + 11s);
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "whole a");
  EXPECT_EQ(lines[1], "whole b");
  EXPECT_EQ(lines[2], "whole c");
  EXPECT_EQ(log.size(), 3u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "a label: and 1 more in the last 10 s"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "(further kinds of failure, beyond those followed at once): and 2 more in "
                      "the last 10 s"),
            lines.end());
}

// A log of the default options on a clock of the test's own.
class RepeatLogClockTest : public ::testing::Test {
 protected:
  RepeatLog::Options Opts() {
    return {.writer = [this](log::Level, std::string_view line) { lines.emplace_back(line); },
            .now = [this] { return now; }};
  }
  // An occurrence of `key` now; "whole <key>" when written whole.
  void Occur(RepeatLog& log, const std::string& key) {
    if (log.Note(key, key + " label", log::Level::kErr)) lines.push_back("whole " + key);
  }

  Clock::time_point now = Clock::now();
  std::vector<std::string> lines;
};

// 1,024 kinds that come once fill the table, and a 1,025th takes the shared
// key; a new kind is counted under that key while they are recent, and takes
// the slot of the least recently seen once that one has not come back for 2
// minutes.
TEST_F(RepeatLogClockTest, OneOffKindsGiveWayToANewKindWithinMinutes) {
  struct Case {
    Clock::duration after;
    bool whole;
  };
  const Case cases[] = {{0s, false}, {1min, false}, {119s, false}, {2min, true}, {5min, true}};
  const Clock::time_point t0 = now;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.after / 1s) + " s");
    lines.clear();
    now = t0;
    RepeatLog log(Opts());
    for (int i = 0; i < 1025; ++i) Occur(log, "one-off " + std::to_string(i));
    ASSERT_EQ(lines.size(), 1025u);
    now += c.after;
    Occur(log, "new");
    EXPECT_EQ(lines.back() == "whole new", c.whole) << lines.back();
    EXPECT_EQ(log.size(), 1025u);  // 1,024 and the shared key
    log.FlushAll(now);
    if (c.whole) {
      EXPECT_EQ(lines.back(), "whole new");
    } else {
      EXPECT_THAT(lines.back(), StartsWith("(further kinds of failure, beyond those followed at "
                                           "once): and 1 more in the last "));
    }
  }
}

// One-off kinds, 20 new ones a second for 70 minutes, churn the table (full
// within a minute, then shared, then giving way); a client failing every 9 to 11 s
// keeps its slot: written whole once an hour, every other occurrence counted.
// Every one-off kind is written whole or counted under the shared key.
TEST_F(RepeatLogClockTest, APacedClientKeepsItsSlotWhileOneOffKindsChurn) {
  RepeatLog log(Opts());
  const Clock::time_point t0 = now;
  Clock::time_point paced_at = t0;
  int paced = 0;
  int one_off = 0;
  for (int tick = 0; tick < 70 * 60 * 20; ++tick) {
    now = t0 + tick * 50ms;
    if (now >= paced_at) {
      Occur(log, "paced");
      ++paced;
      paced_at += 9s + (paced * 7 % 41) * 50ms;  // 9 to 11 s
    }
    Occur(log, "one-off " + std::to_string(one_off++));
  }
  now += 2min;
  log.Flush(now);
  log.FlushAll(now);
  uint64_t paced_whole = 0, paced_counted = 0, one_off_whole = 0, shared_counted = 0;
  for (const std::string& line : lines) {
    const size_t at = line.rfind(": and ");
    std::string count = at == std::string::npos ? "0" : line.substr(at + 6);
    count.erase(std::remove(count.begin(), count.end(), ','), count.end());
    const uint64_t n = std::stoull(count);
    if (line == "whole paced") {
      ++paced_whole;
    } else if (line.starts_with("paced label: and ")) {
      paced_counted += n;
    } else if (line.starts_with("whole one-off ")) {
      ++one_off_whole;
    } else if (line.starts_with("(further kinds of failure")) {
      shared_counted += n;
    } else {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(paced_whole, 2u);
  EXPECT_EQ(paced_whole + paced_counted, static_cast<uint64_t>(paced));
  EXPECT_EQ(one_off_whole + shared_counted, static_cast<uint64_t>(one_off));
  EXPECT_GT(shared_counted, 0u);  // the table was full at times
  // and gave way: a table's worth of new kinds every 2 minutes.
  EXPECT_GT(one_off_whole, 1024u * 30);
}

// Threads note occurrences of shared and own keys, beyond the bound on keys
// too (idle keys giving way to new ones), while others flush, the intervals short enough to end all
// the time: every occurrence is written whole or counted in exactly one count line.
TEST(RepeatLogThreads, NotesWhileFlushesRunLoseNoOccurrence) {
  constexpr int kThreads = 6;
  constexpr int kNotes = 3000;
  std::mutex mu;
  uint64_t written = 0;  // whole lines and counted repeats
  RepeatLog log({.interval = 1ms,
                 .max_interval = 4ms,
                 .rewrite_after = 10ms,
                 .max_keys = 8,
                 .evictable_after = 2ms,
                 .writer = [&](log::Level, std::string_view line) {
                   const size_t at = line.rfind(": and ");
                   ASSERT_NE(at, std::string_view::npos) << line;
                   std::string count(line.substr(at + 6, line.find(" more", at) - at - 6));
                   count.erase(std::remove(count.begin(), count.end(), ','), count.end());
                   std::lock_guard<std::mutex> lock(mu);
                   written += std::stoull(count);
                 }});
  std::atomic<bool> done{false};
  std::thread flusher([&] {
    for (int i = 0; !done.load(); ++i) {
      if (i % 4 == 3) {
        log.FlushAll(log.Now());
      } else {
        log.Flush(log.Now());
      }
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNotes; ++i) {
        const std::string key = i % 2 == 0 ? "shared" : "own " + std::to_string(t * 7 + i % 7);
        if (log.Note(key, key, log::Level::kErr)) {
          std::lock_guard<std::mutex> lock(mu);
          ++written;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  done.store(true);
  flusher.join();
  log.FlushAll(log.Now());
  EXPECT_EQ(log.size(), 0u);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(written, uint64_t{kThreads} * kNotes);
}

// A bounded line is made only when it is written whole; its count lines are
// at its level, the plain log's included; a muted level makes nothing.
TEST(LogBounded, MakesItsLineOnlyWhenWrittenWhole) {
  struct Case {
    const char* name;
    log::Level level;
    const char* written;  // its lines: a level as LogCapture::Messages takes it, or "plain"
    int made;             // times the line was made
  };
  const Case cases[] = {
      {"levelled", log::Level::kErr, "ERR", 1},
      {"plain", log::Level::kPlain, "plain", 1},
      {"muted", log::Level::kDebug, "DEBG", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::LogCapture capture;
    log::SetLevel(log::Level::kInfo);
    int made = 0;
    for (int i = 0; i < 100; ++i) {
      LogBounded(c.level, "what", "site", Error::New("refused port " + std::to_string(i)), [&] {
        ++made;
        return std::string("a line");
      });
    }
    EXPECT_EQ(made, c.made);
    testenv::LineMatchers whole, counted;
    if (c.made > 0) {
      whole = {"a line"};
      counted = {StartsWith("what site; cause kind: refused port #: and 99 more in the last ")};
    }
    testenv::ExpectWholeThenCounted(capture, c.written, whole, counted);
    log::SetLevel(log::Level::kDebug);
    EXPECT_EQ(capture.Lines().size(), whole.size() + counted.size()) << "lines elsewhere";
  }
}

TEST(KindOf, TheInnermostCauseWithoutItsValues) {
  const Error refused = Error::New("dial tcp 127.0.0.1:23306: connect: connection refused");
  struct Case {
    const char* name;
    Error err;
    std::string kind;
  };
  const Case cases[] = {
      {"no error", Error(), ""},
      {"numbers", refused, "dial tcp #.#.#.#:#: connect: connection refused"},
      {"wrapped", Error::Wrap("get user 10001", Error::Wrap("read", refused)),
       "dial tcp #.#.#.#:#: connect: connection refused"},
      {"long", Error::New(std::string(300, 'x')), std::string(160, 'x')},
      {"cut through a character", Error::New(std::string(159, 'x') + "\u00e9yy"),
       std::string(159, 'x')},
      {"quoted", Error::New(R"(invalid URL escape "%zz" in "a\"b")"),
       R"(invalid URL escape "*" in "*")"},
      {"quote left open", Error::New(R"(bad value "abc)"), R"(bad value "*)"},
      {"single-quoted: the entry a value, the key a name",
       Error::New("Error 1062 (23000): Duplicate entry 'u17' for key 'PRIMARY'"),
       "Error # (#): Duplicate entry '*' for key 'PRIMARY'"},
      {"single-quoted values",
       Error::New(
           "Incorrect integer value: 'abc' for column 'price' at row 1; value 'x' entry 'y'"),
       "Incorrect integer value: '*' for column 'price' at row #; value '*' entry '*'"},
      {"single-quoted texts that are no names",
       Error::New("on 'two words', 'a-b', '17x', '', '" + std::string(65, 'n') + "'"),
       "on '*', '*', '*', '*', '*'"},
      {"an apostrophe quotes nothing",
       Error::New("Error 2002 (HY000): Can't connect to MySQL server on '127.0.0.1' (115)"),
       "Error # (HY000): Can't connect to MySQL server on '*' (#)"},
      {"an apostrophe inside a quote", Error::New("no shop 'Bob's 7' here"), "no shop '*' here"},
      {"single quote left open", Error::New("bad value 'abc"), "bad value '*"},
      {"values in names", Error::New("WRONGTYPE key order_17 holds the wrong kind of value"),
       "WRONGTYPE key # holds the wrong kind of value"},
      {"values in words", Error::New("token tk17x has expired, session a7f3c9e2, aB3xY9Kq"),
       "token # has expired, session #, #"},
      {"addresses", Error::New("bad pointer 0x7ffd3a2c10 at 0X1F, [::1]:6379, fe80::1"),
       "bad pointer # at #, [::#]:#, #::#"},
      {"names keep their digits", Error::New("input authCodeDecode:util.RawBase64Decode"),
       "input authCodeDecode:util.RawBase64Decode"},
      {"capitals and one run of digits", Error::New("HY000 X509 Int64Value UTF-8"),
       "HY000 X509 Int64Value UTF-#"},
      {"type and character set names keep their digits",
       Error::New("invalid value for int64 field cid at offset 26, utf8mb4 sha256 md5"),
       "invalid value for int64 field cid at offset #, utf8mb4 sha256 md5"},
      {"lower-case values", Error::New("u17 order_17 tk17x user10001 fa3b9c01 x9 utf16le"),
       "# # # # # # #"},
      {"a script's hash",
       Error::New("NOSCRIPT No matching script (evalsha e0e1f9fabfc9d4800c877a703b823ac0578ff8db)"),
       "NOSCRIPT No matching script (evalsha e0e1f9fabfc9d4800c877a703b823ac0578ff8db)"},
      {"a hash elsewhere is a value",
       Error::New("bad digest e0e1f9fabfc9d4800c877a703b823ac0578ff8db"), "bad digest #"},
      {"a word that starts with a number", Error::New("i/o timeout after 1500ms, _v2 x3_4"),
       "i/o timeout after #, # #"},
      {"after other characters", Error::New("用户10001 (HY000) u-12"), "用户# (HY000) u-#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KindOf(c.err), c.kind);
  }
  EXPECT_EQ(KindOf(Error::New("Error 2002 (HY000): Can't connect")),
            KindOf(Error::New("Error 2013 (HY000): Can't connect")));
  // A client sending ever new bytes makes no new kinds.
  EXPECT_EQ(KindOf(Error::New(R"(invalid URL escape "%zz")")),
            KindOf(Error::New(R"(invalid URL escape "%qq")")));
}

// Failures that name other keys, columns, tables, types, character sets or
// scripts are kinds of their own: each pair two kinds, all of them apart.
TEST(KindOf, FailuresThatNameOtherThingsAreOtherKinds) {
  struct Pair {
    const char* name;
    std::string first;
    std::string second;
  };
  const Pair pairs[] = {
      {"keys", "Error 1062 (23000): Duplicate entry '17' for key 'PRIMARY'",
       "Error 1062 (23000): Duplicate entry '17' for key 'uniq_order_no'"},
      {"columns that cannot be null", "Error 1048 (23000): Column 'buyer_id' cannot be null",
       "Error 1048 (23000): Column 'price' cannot be null"},
      {"tables", "Error 1146 (42S02): Table 'mall.orders' doesn't exist",
       "Error 1146 (42S02): Table 'mall.commodity' doesn't exist"},
      {"unknown columns", "Error 1054 (42S22): Unknown column 'buyer' in 'field list'",
       "Error 1054 (42S22): Unknown column 'seller' in 'field list'"},
      {"columns too long", "Error 1406 (22001): Data too long for column 'name_en' at row 1",
       "Error 1406 (22001): Data too long for column 'description' at row 1"},
      {"types", "invalid value for int32 field ref at offset 12",
       "invalid value for int64 field ref at offset 12"},
      {"character sets", "Error 2019 (HY000): Can't initialize character set utf8 (path: x)",
       "Error 2019 (HY000): Can't initialize character set utf8mb4 (path: x)"},
      {"scripts", "NOSCRIPT No matching script (evalsha e0e1f9fabfc9d4800c877a703b823ac0578ff8db)",
       "NOSCRIPT No matching script (evalsha 2fa2b029f72572e803ff55a09b1282699aecae6a)"},
  };
  std::set<std::string> kinds;
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    const std::string first = KindOf(Error::New(p.first));
    const std::string second = KindOf(Error::New(p.second));
    EXPECT_NE(first, second);
    kinds.insert(first);
    kinds.insert(second);
  }
  EXPECT_EQ(kinds.size(), 2 * std::size(pairs)) << ::testing::PrintToString(kinds);
  EXPECT_EQ(KindOf(Error::New("Error 2019 (HY000): Can't initialize character set 'utf8mb4'")),
            "Error # (HY000): Can't initialize character set 'utf8mb4'");
}

// The same failure met with 100 values is one kind; its line written whole
// still gives the value.
TEST(KindOf, TheSameFailureWithOtherValuesIsOneKind) {
  struct Case {
    const char* name;
    std::string (*text)(int value);
  };
  const Case cases[] = {
      {"quoted",
       [](int v) {
         return "Error 1062 (23000): Duplicate entry 'u" + std::to_string(v) +
                "' for key 'PRIMARY'";
       }},
      {"a name's digits",
       [](int v) {
         return "WRONGTYPE key order_" + std::to_string(v) +
                " Operation against a key holding the wrong kind of value";
       }},
      {"a word's digits", [](int v) { return "token tk" + std::to_string(v) + "x has expired"; }},
      {"a number quoted",
       [](int v) {
         return "Error 1062 (23000): Duplicate entry '" + std::to_string(v) +
                "' for key 'uniq_order_no'";
       }},
      {"ids beside names",
       [](int v) {
         return "Error 2019 (HY000): user " + std::to_string(v) +
                ": invalid value for int64 field ref, input util.RawBase64Decode";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testenv::LogCapture capture;
    std::set<std::string> kinds;
    for (int i = 0; i < 100; ++i) {
      // Values of 1 to 7 digits.
      const int value = i * i * 997 + i;
      const Error err = Error::New(c.text(value));
      kinds.insert(KindOf(err));
      LogBounded(log::Level::kErr, "what", "site", err, [&] { return "what: " + err.Text(); });
    }
    EXPECT_EQ(kinds.size(), 1u) << ::testing::PrintToString(kinds);
    testenv::ExpectWholeThenCounted(
        capture, "ERR", {"what: " + c.text(0)},
        {StartsWith("what site; cause kind: " + *kinds.begin() + ": and 99 more in the last ")});
  }
}

}  // namespace
}  // namespace mallsvc::util
