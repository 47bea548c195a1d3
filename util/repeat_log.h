// The bound on the log lines that failures, refusals and a client's requests
// write per occurrence, so that an outage or a looping client cannot flood
// the log.
//
// Each such line is known by a key: what it says, where it was made (the
// call site) and the kind of its cause (KindOf: its text without the values
// it met). What is logged when:
//   - the first occurrence of a key is written whole, as its writer makes it
//     (with its stack, where it has one), and opens an interval (10 s);
//   - its repeats are only counted; once an interval has ended one line gives
//     their number, after the key's label (which names the site and kind, so
//     that it matches the first line):
//       "InternalError at: mallsvc::business::api::LoadCaller at
//        .../caller.cpp, line 15; cause kind: redis: i/o timeout: and 12,345
//        more in the last 10 s"
//     and the next interval follows at once, twice as long as one with
//     repeats (10 s, 20 s, 40 s, then a minute each), 10 s after one
//     without; an interval without repeats writes no line;
//   - a key is followed for an hour from its whole line: at the end of the
//     interval under way then it is forgotten, and its next occurrence is
//     written whole again. A client that makes a line every few seconds, or
//     every few minutes, gets it whole once an hour and counted in between.
// The count of an interval is written by the next occurrence of its key, by
// Flush (the process calls it every second: StartFailureLogFlusher), and at a
// clean stop by FlushAll, ended or not.
//
// At most `max_keys` keys are followed at once. A new key when they are all
// followed takes the slot of the key seen least recently, once that one has
// had no occurrence for `evictable_after` (2 minutes; its count so far is
// written then), so that one-off kinds give way to new ones within minutes;
// while every key followed has come back within that time, the occurrences
// of further keys share one key of their own.
//
// Lock: one mutex guards the table; it is a leaf, and every line is written
// after it is released, so a writer may take locks of its own and Note may be
// called under any lock that the writer does not take.
//
// Every line that a request can make, at any level, goes through LogBounded,
// which takes its key and its line together; the line is made only when it
// is written whole:
//
//   util::LogBounded(log::Level::kErr, "InternalError at:", site, cause, [&] {
//     return log::Join("InternalError at:", site, "; context: ", record);
//   });
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.h"
#include "util/log.h"

namespace mallsvc::util {

class RepeatLog {
 public:
  using Clock = std::chrono::steady_clock;
  // Writes one count line at `level`.
  using Writer = std::function<void(log::Level level, std::string_view line)>;

  struct Options {
    std::chrono::milliseconds interval{10000};         // the first after a whole line
    std::chrono::milliseconds max_interval{60000};     // the longest
    std::chrono::milliseconds rewrite_after{3600000};  // how long a key is followed
    size_t max_keys = 1024;
    // How long a key goes without an occurrence before a new key may take
    // its slot when `max_keys` are followed.
    std::chrono::milliseconds evictable_after{120000};
    Writer writer;  // unset: the levelled log (util/log.h)
    // The clock of the calls that are given no time; tests give their own.
    std::function<Clock::time_point()> now = Clock::now;
  };

  RepeatLog() : RepeatLog(Options{}) {}
  explicit RepeatLog(Options options);
  RepeatLog(const RepeatLog&) = delete;
  RepeatLog& operator=(const RepeatLog&) = delete;

  // An occurrence of `key` at `now`: true when the caller writes its line
  // whole, false when it was counted. First writes the count of the key's
  // interval if that has ended. `label` names the key in its count lines and
  // `level` is theirs (both taken at the occurrence written whole).
  bool Note(std::string_view key, std::string_view label, log::Level level, Clock::time_point now);
  // The same at the log's clock.
  bool Note(std::string_view key, std::string_view label, log::Level level) {
    return Note(key, label, level, now_());
  }
  // Writes the counts of the intervals that have ended by `now`, and forgets
  // the keys followed for rewrite_after.
  void Flush(Clock::time_point now);
  // Writes the count of every interval, ended or not, and forgets every key
  // (a clean stop; a test's fresh start).
  void FlushAll(Clock::time_point now);
  // Keys followed.
  size_t size() const;
  Clock::time_point Now() const { return now_(); }

 private:
  // The followed keys (the overflow key apart), least recently seen first.
  using Order = std::list<const std::string*>;
  struct Entry {
    std::string label;
    log::Level level;
    Clock::time_point whole;  // when the key was written whole
    Clock::time_point start;  // of the current interval
    Clock::duration length;   // of the current interval
    uint64_t repeats = 0;     // counted in the current interval
    Clock::time_point last;   // the latest occurrence
    Order::iterator order;    // in order_; order_.end() for the overflow key
  };
  struct Line {
    log::Level level;
    std::string text;
  };
  // Closes the intervals of `e` that have ended by `now`: their count goes
  // to `out`. True when the key is forgotten (rewrite_after has passed).
  bool CloseLocked(Entry& e, Clock::time_point now, std::vector<Line>& out) const;
  // Closes the intervals of `e` as CloseLocked does, and writes the count of
  // the one under way too (a key given up before its interval's end).
  void CloseAllLocked(Entry& e, Clock::time_point now, std::vector<Line>& out) const;
  void Write(const std::vector<Line>& lines) const;

  const std::chrono::milliseconds interval_;
  const std::chrono::milliseconds max_interval_;
  const std::chrono::milliseconds rewrite_after_;
  const size_t max_keys_;
  const std::chrono::milliseconds evictable_after_;
  const Writer writer_;
  const std::function<Clock::time_point()> now_;
  // Finds a key by its text without copying it.
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  using Entries = std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>>;
  Entries::iterator EraseLocked(Entries::iterator it);
  // Frees the slot of the key seen least recently when it has had no
  // occurrence for evictable_after; its count goes to `out`.
  void EvictIdleLocked(Clock::time_point now, std::vector<Line>& out);

  mutable std::mutex mu_;  // guards what follows
  Entries entries_;
  Order order_;
};

// The kind of `cause` for a key: what failed, without the values it met, so
// that the same failure with other ids, keys, tokens or addresses is one
// kind, while failures that name other things (keys, columns, tables, types,
// character sets, scripts) are kinds of their own. It is the text of the
// innermost cause with
//   - each double-quoted text written "*" (a client's bytes), and each
//     single-quoted one '*' (MySQL's values: 'u17', '127.0.0.1') unless it is
//     a name: an identifier of 64 bytes at most ('PRIMARY', 'mall.orders',
//     'utf8mb4') that does not follow "entry" or "value". Single quotes open
//     where no letter or digit precedes them and close where none follows
//     ("Can't" quotes nothing); a quote left open takes the rest of the text;
//   - each word (a run of letters, digits and '_') that is a value written
//     "#": one that starts with a digit ("1500ms", "0x7f3a"); one with capital
//     letters and more than one run of digits ("aB3xY9Kq"); a lower-case one
//     but for a name: two letters or more, then digits and letters in turns,
//     ending in digits, no run of more than three digits, not all hexadecimal
//     ("int64", "utf8mb4", "sha256"; "u17", "order_17", "tk17x", "a7f3c9e2"
//     are values). Words with capitals and one run of digits are names
//     ("RawBase64Decode", "HY000", "X509");
//   - in a text about a script ("NOSCRIPT", "script"), a script's SHA-1 (40
//     hexadecimal digits, quoted or not) kept;
// cut to 160 bytes; "" for no error. Where the rule must guess it keeps the
// word: a second kind costs one more line written whole, a merged one hides a
// failure. The line written whole keeps the whole text.
std::string KindOf(const Error& cause);

// What the count lines of the key of `what`, `site` and `cause` name it by,
// "<what> <site>; cause kind: <kind>" without the parts that are empty: a
// line written whole that begins with it names its kind.
std::string KindLabel(std::string_view what, std::string_view site, const Error& cause);

namespace internal {
// Notes an occurrence, at FailureLog's clock, of the line keyed by `what`,
// `site` and the kind of `cause` (LogBounded); true when it is written whole.
bool FirstOfKind(std::string_view what, std::string_view site, const Error& cause,
                 log::Level level);
}  // namespace internal

// Writes at `level` the line that `line()` makes, unless the bound on
// repeats only counts it. Its key is `what`, `site` (may be empty) and the
// kind of `cause` (may be null; KindOf); its count lines, at `level` too,
// name it "<what> <site>; cause kind: <kind>" (without the parts that are
// empty). `line` runs only for an occurrence written whole, so a counted
// repeat costs no formatting, and nothing runs when `level` is muted. Inlined
// always, so that a stack taken in `line` starts where LogBounded is called.
template <typename MakeLine>
[[gnu::always_inline]] inline void LogBounded(log::Level level, std::string_view what,
                                              std::string_view site, const Error& cause,
                                              MakeLine&& line) {
  if (log::Enabled(level) && internal::FirstOfKind(what, site, cause, level)) {
    log::Write(level, line());
  }
}
// The same for a line that is its own key (no site, no cause).
void LogBounded(log::Level level, std::string_view line);

// The process's RepeatLog, which the error builders and the lines of refused
// requests share. It lives for the whole process.
RepeatLog& FailureLog();
// Makes FailureLog() give `log` (a test's, with its own clock) instead; null
// restores the process's.
void SetFailureLogForTest(RepeatLog* log);

// Starts the thread that calls FailureLog().Flush every second; once.
void StartFailureLogFlusher();
// Stops that thread, then writes every count still held (FlushAll).
void StopFailureLogFlusher();

}  // namespace mallsvc::util
