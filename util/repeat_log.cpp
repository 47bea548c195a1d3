/*
 * Turns a failure into a key, decides whether its line is written whole or only counted, and
 * writes the counts later. FirstOfKind joins what, site and KindOf's text into the key and hands
 * it to Note on the log that FailureLog() gives. The table (entries_) and the recency list
 * (order_) change together under mu_; methods ending in Locked expect it held and collect lines in
 * a vector, which Write puts out once the lock is free. The flusher thread closes intervals of
 * keys that have gone quiet, and stopping it writes what is left.
 */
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
    // A comma goes in where the digits still to come are a multiple of three: 12345 gets one at i
    // = 2, with three left.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// "10" for whole seconds, else "3.4".
std::string Seconds(std::chrono::nanoseconds d) {
  const double s = std::chrono::duration<double>(d).count();
  // Tested on the integer nanoseconds, so 10 s gives "10" exactly and 3.5 s falls through to
  // "3.5".
  if (d % std::chrono::seconds(1) == std::chrono::nanoseconds(0)) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  }
  return fmt::format("{:.1f}", s);
}

std::string CountLine(std::string_view label, uint64_t repeats, std::chrono::nanoseconds span) {
  return fmt::format("{}: and {} more in the last {} s", label, Grouped(repeats), Seconds(span));
}

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Lower(char c) { return c >= 'a' && c <= 'z'; }
bool HexLetter(char c) { return c >= 'a' && c <= 'f'; }
bool IsWordChar(char c) { return Digit(c) || Lower(c) || (c >= 'A' && c <= 'Z') || c == '_'; }

// A script's SHA-1 ("e0e1f9fa...", "f_e0e1f9fa..."): 40 hexadecimal digits
// at the end, no other digit before them.
bool IsScriptHash(std::string_view word) {
  if (word.size() < 40) return false;
  const std::string_view hash = word.substr(word.size() - 40);
  return std::all_of(hash.begin(), hash.end(), [](char c) { return Digit(c) || HexLetter(c); }) &&
         std::none_of(word.begin(), word.end() - 40, Digit);
}

// Whether `word` (letters, digits and '_') is a value by KindOf's rule.
bool IsValue(std::string_view word, bool script) {
  if (std::none_of(word.begin(), word.end(), Digit)) return false;
  if (script && IsScriptHash(word)) return false;
  if (Digit(word[0])) return true;
  size_t digit_runs = 0;
  for (size_t i = 0; i < word.size(); ++i) {
    // A run is counted at its last digit: "aB3xY9Kq" has two and is a value, "HY000" one and stays
    // a name.
    digit_runs += Digit(word[i]) && (i + 1 == word.size() || !Digit(word[i + 1]));
  }
  if (std::any_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    return digit_runs > 1;
  }
  // Lower case: a name is two letters or more, then digits and letters in
  // turns, ending in digits, no run longer than three, and not all of them
  // hexadecimal.
  size_t letters = 0;
  while (letters < word.size() && Lower(word[letters])) ++letters;
  // "a7f3c9e2" has a single leading letter and "utf16le" ends in a letter, so both are values.
  if (letters < 2 || !Digit(word.back())) return true;
  size_t run = 0;
  for (size_t i = letters; i < word.size(); ++i) {
    run = Digit(word[i]) ? run + 1 : 0;
    // "user10001" fails on its fourth digit in a row and "order_17" on the underscore, while
    // "utf8mb4" passes.
    if (run > 3 || !(Digit(word[i]) || Lower(word[i]))) return true;
  }
  // What still looks like a name may be a hexadecimal id: "fa3b9c01" passes the tests above and is
  // caught here.
  return std::all_of(word.begin(), word.end(), [](char c) { return Digit(c) || HexLetter(c); });
}

// Whether the quoted `text` of a single-quoted text is a name: what an
// identifier may be ("PRIMARY", "buyer_id", "mall.orders", "utf8mb4"), 64
// bytes at most, not after "entry" or "value" (MySQL quotes both).
bool IsQuotedName(std::string_view text, std::string_view before) {
  while (!before.empty() && (before.back() == ' ' || before.back() == ':')) before.remove_suffix(1);
  // `before` is the kind built so far. The word must stand alone: one that merely ends in "entry"
  // does not make the quoted text a value.
  for (std::string_view value : {"entry", "value", "values"}) {
    if (before.ends_with(value) &&
        (before.size() == value.size() || !IsWordChar(before[before.size() - value.size() - 1]))) {
      return false;
    }
  }
  if (text.empty() || text.size() > 64 || Digit(text[0])) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return IsWordChar(c) || c == '.' || c == '$'; });
}

}  // namespace

// The longest interval is raised to the first one if set shorter, at least one key can be
// followed, and an empty clock falls back to the steady clock.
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
    // Expired intervals are closed before the occurrence is counted, so a repeat lands in the
    // interval that holds it: one exactly 10 s after the whole line counts towards the second
    // interval.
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
    // order_ leaves out the shared key, so that key takes none of the max_keys_ slots. One
    // eviction is enough, since at most one entry is added below.
    if (it == entries_.end() && key != kOverflowKey && order_.size() >= max_keys_) {
      EvictIdleLocked(now, due);
      if (order_.size() >= max_keys_) {
        key = kOverflowKey;
        label = "(further kinds of failure, beyond those followed at once)";
        // The shared key may have no entry yet; then it is added below and this occurrence is
        // written whole.
        it = find(key);
      }
    }
    if (it == entries_.end()) {
      it = entries_
               .emplace(std::string(key),
                        Entry{std::string(label), level, now, now, interval_, 0, now, order_.end()})
               .first;
      // The list points at the map's own key. Map nodes keep their address through a rehash, so
      // the pointer holds until the entry is erased.
      if (key != kOverflowKey) it->second.order = order_.insert(order_.end(), &it->first);
      whole = true;
    } else {
      Entry& e = it->second;
      ++e.repeats;
      // Callers take `now` before the lock, so threads may arrive out of order; `last` must not go
      // back.
      e.last = std::max(e.last, now);
      // Splicing moves the node to the recent end and leaves e.order valid.
      if (e.order != order_.end()) order_.splice(order_.end(), order_, e.order);
    }
  }
  Write(due);
  return whole;
}

RepeatLog::Entries::iterator RepeatLog::EraseLocked(Entries::iterator it) {
  // The list node goes first, as its iterator lives in the entry that the next line destroys.
  if (it->second.order != order_.end()) order_.erase(it->second.order);
  return entries_.erase(it);
}

void RepeatLog::EvictIdleLocked(Clock::time_point now, std::vector<Line>& out) {
  if (order_.empty()) return;
  // Note keeps the least recently seen key in front, so if this one is too recent to evict, no
  // search of the others is made.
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
  // Moves by the old length, so this must come before the length is changed.
  e.start += e.length;
  e.length = repeated ? std::min<Clock::duration>(2 * e.length, max_interval_) : interval_;
  if (e.start - e.whole >= rewrite_after_) return true;
  if (now >= e.start + e.length) {
    // Those after it have ended too, without repeats: skipped whole.
    e.length = interval_;
    // Whole intervals only: with 10 s intervals, a start at 10 s and now at 47 s, the division
    // gives 3 and the start becomes 40 s. It needs interval_ above zero.
    e.start += ((now - e.start) / interval_) * interval_;
    if (e.start - e.whole >= rewrite_after_) return true;
  }
  return false;
}

void RepeatLog::CloseAllLocked(Entry& e, Clock::time_point now, std::vector<Line>& out) const {
  // After a close `repeats` is zero, so an ended interval is not written twice. The count written
  // below is not reset, so the caller must drop the entry afterwards, as EvictIdleLocked and
  // FlushAll do.
  if (CloseLocked(e, now, out) || e.repeats == 0) return;
  out.push_back({e.level, CountLine(e.label, e.repeats, now - e.start)});
}

void RepeatLog::Flush(Clock::time_point now) {
  std::vector<Line> due;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      // Erasing yields the next entry, so the loop goes on without touching the erased one.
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
    // Both are cleared together, since the list's pointers lead into the map's keys.
    entries_.clear();
    order_.clear();
  }
  Write(due);
}

size_t RepeatLog::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Counts the shared key too, so it can reach max_keys_ + 1.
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
  // A text about a script ("NOSCRIPT No matching script") keeps its hash.
  const bool script =
      text.find("script") != std::string::npos || text.find("NOSCRIPT") != std::string::npos;
  auto word = [&text](size_t i) { return IsWordChar(text[i]); };
  std::string kind;
  // Runs until the kind is longer than the limit, not just at it, so the cut below can look at the
  // first byte beyond.
  for (size_t i = 0; i < text.size() && kind.size() <= kMaxKindBytes;) {
    const char c = text[i];
    if (c == '"' || (c == '\'' && (i == 0 || !word(i - 1)))) {
      // A quoted text: a value (a client's bytes, an entry), or a name.
      size_t end = i + 1;
      if (c == '"') {
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      } else {
        // A quote followed by a letter or digit does not close: 'Bob's 7' ends at its last quote.
        while (end < text.size() &&
               (text[end] != '\'' || (end + 1 < text.size() && word(end + 1)))) {
          ++end;
        }
      }
      // `end` can lie past the text when a backslash is its last byte, hence the min.
      const std::string_view quoted =
          std::string_view(text).substr(i + 1, std::min(end, text.size()) - i - 1);
      const bool name = end < text.size() && ((c == '\'' && IsQuotedName(quoted, kind)) ||
                                              (script && IsScriptHash(quoted)));
      kind.append(1, c).append(name ? quoted : "*");
      if (end < text.size()) kind += c;
      i = end + 1;
    } else if (!word(i)) {
      // Bytes outside ASCII pass here one at a time, so digits right after them still form a word
      // of their own.
      kind += c;
      ++i;
    } else {
      size_t end = i;
      while (end < text.size() && word(end)) ++end;
      const std::string_view w = std::string_view(text).substr(i, end - i);
      kind += IsValue(w, script) ? std::string_view("#") : w;
      i = end;
    }
  }
  if (kind.size() > kMaxKindBytes) {
    // Cut at a character's start: drop the bytes of the one cut through.
    auto continuation = [&kind](size_t i) {
      return (static_cast<unsigned char>(kind[i]) & 0xC0) == 0x80;
    };
    // With 159 bytes before a two-byte character, byte 160 is its second half, so the cut moves
    // back to 159.
    size_t cut = kMaxKindBytes;
    while (cut > 0 && continuation(cut)) --cut;
    kind.resize(cut);
  }
  return kind;
}

namespace {
std::string Label(std::string_view what, std::string_view site, const Error& cause,
                  std::string_view kind) {
  std::string label(what);
  if (!site.empty()) label.append(1, ' ').append(site);
  if (cause) label.append("; cause kind: ").append(kind);
  return label;
}
}  // namespace

std::string KindLabel(std::string_view what, std::string_view site, const Error& cause) {
  return Label(what, site, cause, cause ? KindOf(cause) : std::string());
}

bool internal::FirstOfKind(std::string_view what, std::string_view site, const Error& cause,
                           log::Level level) {
  const std::string kind = cause ? KindOf(cause) : std::string();
  std::string key;
  key.reserve(what.size() + site.size() + kind.size() + 2);
  // The newlines keep the parts apart: "ab" with "c" and "a" with "bc" would otherwise give one
  // key.
  key.append(what).append(1, '\n').append(site).append(1, '\n').append(kind);
  return FailureLog().Note(key, Label(what, site, cause, kind), level);
}

void LogBounded(log::Level level, std::string_view line) {
  // The line serves as `what`, which KindOf does not touch, so lines that differ in one number are
  // separate keys.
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

// Takes no ownership: `log` must outlive its use here. The release pairs with the acquire in
// FailureLog, so a thread that gets the pointer sees the log built.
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
  // Not destroyed at exit: destroying a std::thread that is still joinable would end the process
  // through std::terminate.
  static Flusher* const flusher = new Flusher;
  return *flusher;
}

}  // namespace

void StartFailureLogFlusher() {
  Flusher& f = TheFlusher();
  std::lock_guard<std::mutex> lock(f.mu);
  // A second start finds the thread and does nothing; after a stop the thread has been moved out,
  // so a new one can start.
  if (f.thread.joinable()) return;
  f.stop = false;
  f.thread = std::thread([&f] {
    std::unique_lock<std::mutex> lock(f.mu);
    while (!f.cv.wait_for(lock, std::chrono::seconds(1), [&f] { return f.stop; })) {
      // Released while lines are written, so that a stop need not wait for them to set its flag.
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
    // Moved out under the lock but joined without it: the flusher needs f.mu to wake and see
    // `stop`, so joining while holding it would deadlock.
    thread = std::move(f.thread);
  }
  f.cv.notify_all();
  if (thread.joinable()) thread.join();
  // Runs after the join, so the flusher's last round is over, and also when no thread was started.
  FailureLog().FlushAll(FailureLog().Now());
}

}  // namespace mallsvc::util
