#include "util/repeat_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <iterator>
#include <thread>
#include <utility>

namespace mallsvc::util {
namespace {

// The key that the occurrences of keys beyond `max_keys` share.
constexpr std::string_view kOverflowKey = "\x01overflow";
constexpr size_t kMaxKindBytes = 160;

// "12,345".
std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// "10" for whole seconds, else "3.4".
std::string Seconds(std::chrono::nanoseconds d) {
  const double s = std::chrono::duration<double>(d).count();
  if (d % std::chrono::seconds(1) == std::chrono::nanoseconds(0)) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  }
  return fmt::format("{:.1f}", s);
}

std::string CountLine(std::string_view label, uint64_t repeats, std::chrono::nanoseconds span) {
  return fmt::format("{}: and {} more in the last {} s", label, Grouped(repeats), Seconds(span));
}

// Whether `word` (letters, digits and '_') is a value by KindOf's rule.
bool IsValue(std::string_view word) {
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  size_t digit_runs = 0;
  bool capital = false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (digit(word[i]) && (i == 0 || !digit(word[i - 1]))) ++digit_runs;
    capital = capital || std::isupper(static_cast<unsigned char>(word[i])) != 0;
  }
  if (digit_runs == 0) return false;
  return digit(word[0]) || !capital || digit_runs > 1;
}

}  // namespace

RepeatLog::RepeatLog(Options options)
    : interval_(options.interval),
      max_interval_(std::max(options.max_interval, options.interval)),
      rewrite_after_(options.rewrite_after),
      max_keys_(std::max<size_t>(options.max_keys, 1)),
      evictable_after_(options.evictable_after),
      writer_(std::move(options.writer)),
      now_(options.now ? std::move(options.now) : std::function<Clock::time_point()>(Clock::now)) {}

bool RepeatLog::Note(std::string_view key, std::string_view label, log::Level level,
                     Clock::time_point now) {
  std::vector<Line> due;
  bool whole = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The key's entry, its ended intervals closed; end() once it is forgotten.
    auto find = [&](std::string_view k) {
      auto it = entries_.find(k);
      if (it != entries_.end() && CloseLocked(it->second, now, due)) {
        EraseLocked(it);
        return entries_.end();
      }
      return it;
    };
    auto it = find(key);
    if (it == entries_.end() && key != kOverflowKey && order_.size() >= max_keys_) {
      EvictIdleLocked(now, due);
      if (order_.size() >= max_keys_) {
        key = kOverflowKey;
        label = "(further kinds of failure, beyond those followed at once)";
        it = find(key);
      }
    }
    if (it == entries_.end()) {
      it = entries_
               .emplace(std::string(key),
                        Entry{std::string(label), level, now, now, interval_, 0, now, order_.end()})
               .first;
      if (key != kOverflowKey) it->second.order = order_.insert(order_.end(), &it->first);
      whole = true;
    } else {
      Entry& e = it->second;
      ++e.repeats;
      e.last = std::max(e.last, now);
      if (e.order != order_.end()) order_.splice(order_.end(), order_, e.order);
    }
  }
  Write(due);
  return whole;
}

RepeatLog::Entries::iterator RepeatLog::EraseLocked(Entries::iterator it) {
  if (it->second.order != order_.end()) order_.erase(it->second.order);
  return entries_.erase(it);
}

void RepeatLog::EvictIdleLocked(Clock::time_point now, std::vector<Line>& out) {
  if (order_.empty()) return;
  auto oldest = entries_.find(*order_.front());
  if (now - oldest->second.last < evictable_after_) return;
  CloseAllLocked(oldest->second, now, out);
  EraseLocked(oldest);
}

bool RepeatLog::CloseLocked(Entry& e, Clock::time_point now, std::vector<Line>& out) const {
  if (now < e.start + e.length) return false;
  // The interval under way has ended, with the repeats noted so far.
  const bool repeated = e.repeats > 0;
  if (repeated) out.push_back({e.level, CountLine(e.label, e.repeats, e.length)});
  e.repeats = 0;
  e.start += e.length;
  e.length = repeated ? std::min<Clock::duration>(2 * e.length, max_interval_) : interval_;
  if (e.start - e.whole >= rewrite_after_) return true;
  if (now >= e.start + e.length) {
    // Those after it have ended too, without repeats: skipped whole.
    e.length = interval_;
    e.start += ((now - e.start) / interval_) * interval_;
    if (e.start - e.whole >= rewrite_after_) return true;
  }
  return false;
}

void RepeatLog::CloseAllLocked(Entry& e, Clock::time_point now, std::vector<Line>& out) const {
  if (CloseLocked(e, now, out) || e.repeats == 0) return;
  out.push_back({e.level, CountLine(e.label, e.repeats, now - e.start)});
}

void RepeatLog::Flush(Clock::time_point now) {
  std::vector<Line> due;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      it = CloseLocked(it->second, now, due) ? EraseLocked(it) : std::next(it);
    }
  }
  Write(due);
}

void RepeatLog::FlushAll(Clock::time_point now) {
  std::vector<Line> due;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [key, e] : entries_) CloseAllLocked(e, now, due);
    entries_.clear();
    order_.clear();
  }
  Write(due);
}

size_t RepeatLog::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

void RepeatLog::Write(const std::vector<Line>& lines) const {
  for (const Line& line : lines) {
    if (writer_) {
      writer_(line.level, line.text);
    } else {
      log::Write(line.level, line.text);
    }
  }
}

std::string KindOf(const Error& cause) {
  Error inner = cause;
  while (Error next = inner.Cause()) inner = next;
  const std::string text = inner.Text();
  auto word = [&text](size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    return std::isalnum(c) != 0 || c == '_';
  };
  std::string kind;
  for (size_t i = 0; i < text.size() && kind.size() <= kMaxKindBytes;) {
    const char c = text[i];
    if (c == '"' || (c == '\'' && (i == 0 || !word(i - 1)))) {
      // A quoted text (a client's bytes, a key's value) is one kind whatever it holds.
      size_t end = i + 1;
      if (c == '"') {
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      } else {
        while (end < text.size() &&
               (text[end] != '\'' || (end + 1 < text.size() && word(end + 1)))) {
          ++end;
        }
      }
      kind.append(1, c).append(1, '*');
      if (end < text.size()) kind += c;
      i = end + 1;
    } else if (!word(i)) {
      kind += c;
      ++i;
    } else {
      size_t end = i;
      while (end < text.size() && word(end)) ++end;
      const std::string_view w = std::string_view(text).substr(i, end - i);
      kind += IsValue(w) ? std::string_view("#") : w;
      i = end;
    }
  }
  if (kind.size() > kMaxKindBytes) {
    // Cut at a character's start: drop the bytes of the one cut through.
    auto continuation = [&kind](size_t i) {
      return (static_cast<unsigned char>(kind[i]) & 0xC0) == 0x80;
    };
    size_t cut = kMaxKindBytes;
    while (cut > 0 && continuation(cut)) --cut;
    kind.resize(cut);
  }
  return kind;
}

bool internal::FirstOfKind(std::string_view what, std::string_view site, const Error& cause,
                           log::Level level) {
  const std::string kind = cause ? KindOf(cause) : std::string();
  std::string key;
  key.reserve(what.size() + site.size() + kind.size() + 2);
  key.append(what).append(1, '\n').append(site).append(1, '\n').append(kind);
  std::string label(what);
  if (!site.empty()) label.append(1, ' ').append(site);
  if (cause) label.append("; cause kind: ").append(kind);
  return FailureLog().Note(key, label, level);
}

void LogBounded(log::Level level, std::string_view line) {
  LogBounded(level, line, {}, Error(), [line] { return line; });
}

namespace {
std::atomic<RepeatLog*> g_test_log{nullptr};
}  // namespace

RepeatLog& FailureLog() {
  static RepeatLog* const log = new RepeatLog;  // used until the process ends
  RepeatLog* test = g_test_log.load(std::memory_order_acquire);
  return test != nullptr ? *test : *log;
}

void SetFailureLogForTest(RepeatLog* log) { g_test_log.store(log, std::memory_order_release); }

namespace {

// The thread of StartFailureLogFlusher.
struct Flusher {
  std::mutex mu;  // guards what follows
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
};

Flusher& TheFlusher() {
  static Flusher* const flusher = new Flusher;
  return *flusher;
}

}  // namespace

void StartFailureLogFlusher() {
  Flusher& f = TheFlusher();
  std::lock_guard<std::mutex> lock(f.mu);
  if (f.thread.joinable()) return;
  f.stop = false;
  f.thread = std::thread([&f] {
    std::unique_lock<std::mutex> lock(f.mu);
    while (!f.cv.wait_for(lock, std::chrono::seconds(1), [&f] { return f.stop; })) {
      lock.unlock();
      FailureLog().Flush(FailureLog().Now());
      lock.lock();
    }
  });
}

void StopFailureLogFlusher() {
  Flusher& f = TheFlusher();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(f.mu);
    f.stop = true;
    thread = std::move(f.thread);
  }
  f.cv.notify_all();
  if (thread.joinable()) thread.join();
  FailureLog().FlushAll(FailureLog().Now());
}

}  // namespace mallsvc::util
