/*
 * Builds pieces of SQL text: quoted names, placeholder lists, `name=?` lists and snake_case column
 * names. Quoting matches the whole name against a pattern, remembers the verdict in a per-thread
 * memo, then splits at the dots and quotes part by part. The `name=?` lists skip that check and
 * wrap names as given. Text buffers are recycled through a thread-local list, so a buffer goes to
 * the list of the thread that destroys its handle.
 */
#include "orm/queries/identifiers.h"

#include <re2/re2.h>

#include "orm/queries/text_memo.h"
#include "util/error.h"
#include "util/strings/ascii.h"

namespace mallsvc::orm::queries {
namespace {

// Hyphens pass only in the first part: "my-db.t" matches, "t.my-col" does not.
const RE2& SimpleIdentifier() {
  static const RE2 kRe(R"re((?i)"?[a-z_][_a-z0-9\-]*"?(\."?[_a-z][_a-z0-9]*"?)*(\.\*)?)re");
  return kRe;
}

const RE2& PlainIdentifier() {
  static const RE2 kRe(R"re((?i)"?[a-z_][_a-z0-9]*"?(\."?[_a-z][_a-z0-9]*"?)*)re");
  return kRe;
}

void AppendQuoted(std::string* out, const std::string& lq, const std::string& rq,
                  std::string_view part) {
  // A quote of code point 0 arrives here as an empty string, and every part starts and ends with
  // that. Without the empty checks a missing left quote would also suppress the right one.
  bool keep =
      part == "*" || (!lq.empty() && part.starts_with(lq)) || (!rq.empty() && part.ends_with(rq));
  if (keep) {
    out->append(part);
    return;
  }
  out->append(lq);
  out->append(part);
  out->append(rq);
}

// Buffers kept per thread; a few are enough for nested builds.
constexpr size_t kKeptBuffers = 8;
// Together with the buffer count this bounds what an idle thread holds: 8 * 64 KiB = 512 KiB of
// capacity.
constexpr size_t kMaxKeptCapacity = 64 * 1024;
thread_local std::vector<std::string> free_buffers;

}  // namespace

std::string Utf8(char32_t c) {
  std::string out;
  // Zero means "no quote" to the callers, so it yields an empty string, not a NUL byte.
  if (c == 0) return out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

bool IsPlainIdentifier(std::string_view s) {
  static thread_local TextMemo<bool> memo;
  return memo.Get(s, [](std::string_view t) {
    return RE2::FullMatch(re2::StringPiece(t.data(), t.size()), PlainIdentifier());
  });
}

std::string QuoteIdentifier(char32_t lq, char32_t rq, std::string_view name) {
  // Kept apart from the memo in IsPlainIdentifier because the patterns disagree: "a-b" is simple
  // but not plain.
  static thread_local TextMemo<bool> simple;
  // "null" would match the pattern, so it is tested first. Only the whole name is compared; the
  // last part of "t.null" is still quoted.
  if (util::strings::EqualsIgnoreCase(name, "null") || name == "?" ||
      !simple.Get(name, [](std::string_view t) {
        return RE2::FullMatch(re2::StringPiece(t.data(), t.size()), SimpleIdentifier());
      })) {
    return std::string(name);
  }
  const std::string l = Utf8(lq);
  const std::string r = Utf8(rq);
  std::string out;
  out.reserve(name.size() + 8);
  size_t start = 0;
  while (true) {
    size_t dot = name.find('.', start);
    AppendQuoted(&out, l, r, name.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    out += '.';
    start = dot + 1;
  }
  return out;
}

std::vector<std::string> QuoteIdentifiers(char32_t lq, char32_t rq,
                                          const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& n : names) out.push_back(QuoteIdentifier(lq, rq, n));
  return out;
}

std::string PlaceholderList(bool numbered, int count, int start, int group) {
  // Checked before `count`, so a zero throws even for an empty list. A negative `group` acts like
  // 1, as grouping needs a value above 1.
  if (start == 0 || group == 0) throw Panic("Invalid start or group numbers supplied.");
  std::string out;
  // Two characters per "?," plus the parentheses; numbered lists may outgrow this. The clamp keeps
  // a negative count from turning into a huge size.
  out.reserve(static_cast<size_t>(count > 0 ? count : 0) * 2 + 2);
  if (group > 1) out += '(';
  for (int i = 0; i < count; ++i) {
    if (i != 0) {
      // With count 5 and group 2 the breaks fall at i = 2 and i = 4, giving "(?,?),(?,?),(?)"; the
      // last group may be short.
      if (group > 1 && i % group == 0) {
        out += "),(";
      } else {
        out += ',';
      }
    }
    if (numbered) {
      out += '$';
      out += std::to_string(start + i);
    } else {
      out += '?';
    }
  }
  if (group > 1) out += ')';
  return out;
}

namespace {
// Names are not split at dots: "a.b" becomes one quoted name. Placeholders follow the order of
// `names`, so arguments must be bound in that order.
std::string KeyedList(char32_t lq, char32_t rq, const std::vector<std::string>& names,
                      std::string_view sep) {
  const std::string l = Utf8(lq);
  const std::string r = Utf8(rq);
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out.append(sep);
    out += l;
    out += names[i];
    out += r;
    out += "=?";
  }
  return out;
}
}  // namespace

std::string AssignmentList(char32_t lq, char32_t rq, const std::vector<std::string>& names) {
  return KeyedList(lq, rq, names, ",");
}

std::string ConditionList(char32_t lq, char32_t rq, const std::vector<std::string>& names) {
  return KeyedList(lq, rq, names, " AND ");
}

std::string UnTitleCase(std::string_view name) {
  if (name.empty()) return std::string();
  // The first match wins, so a longer word must precede its own prefix: with "UI" ahead of "UID",
  // "UID" would turn into "UiD". Folding to one capital lets the case split below see each special
  // word as an ordinary one, as in "GroupID" -> "GroupId".
  static constexpr std::pair<std::string_view, std::string_view> kSpecial[] = {
      {"ASCII", "Ascii"}, {"GUID", "Guid"}, {"JSON", "Json"}, {"UUID", "Uuid"}, {"UTF8", "Utf8"},
      {"ACL", "Acl"},     {"API", "Api"},   {"CPU", "Cpu"},   {"EOF", "Eof"},   {"RAM", "Ram"},
      {"SLA", "Sla"},     {"UDP", "Udp"},   {"UID", "Uid"},   {"URI", "Uri"},   {"URL", "Url"},
      {"ID", "Id"},       {"IP", "Ip"},     {"UI", "Ui"},
  };
  std::string s;
  s.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    bool replaced = false;
    for (const auto& [from, to] : kSpecial) {
      if (name.substr(i).starts_with(from)) {
        s.append(to);
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) s += name[i++];
  }

  auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  std::vector<std::string_view> words;
  std::string_view sv = s;
  size_t start = 0;
  // Starting as true keeps a leading capital from pushing an empty word.
  bool prev_upper = true;
  for (size_t i = 0; i < sv.size();) {
    // Walk code points: continuation bytes belong to the character before.
    size_t len = 1;
    while (i + len < sv.size() && (static_cast<unsigned char>(sv[i + len]) & 0xC0) == 0x80) ++len;
    char c = sv[i];
    bool upper = is_upper(c);
    // A digit never starts a word, but it clears `prev_upper`, so the capital after it does:
    // "Field1Id" splits into "Field1" and "Id".
    if (!util::strings::IsAsciiDigit(c)) {
      if (!prev_upper && upper) {
        words.push_back(sv.substr(start, i - start));
        start = i;
      } else if (prev_upper && !upper && i > start + 2) {
        // The last capital of a run belongs to the next word: in "HTMLPage" the "a" at 5 cuts off
        // "HTML" and restarts at 4. A single capital before a word is not split off, so "XPage"
        // gives "xpage".
        words.push_back(sv.substr(start, i - 1 - start));
        start = i - 1;
      }
    }
    prev_upper = upper;
    i += len;
  }
  if (start < sv.size()) words.push_back(sv.substr(start));

  std::string out;
  for (size_t w = 0; w < words.size(); ++w) {
    if (w) out += '_';
    out += util::strings::ToLower(words[w]);
  }
  return out;
}

TextBufferPool::Buffer::~Buffer() {
  // A string that is too large, or that finds the list full, is simply freed with the handle.
  if (free_buffers.size() < kKeptBuffers && s_.capacity() <= kMaxKeptCapacity) {
    s_.clear();
    free_buffers.push_back(std::move(s_));
  }
}

// Buffer can be neither copied nor moved; returning it relies on guaranteed copy elision, so each
// handle gives its string back at most once.
TextBufferPool::Buffer TextBufferPool::Take() {
  if (free_buffers.empty()) return Buffer(std::string());
  std::string s = std::move(free_buffers.back());
  free_buffers.pop_back();
  s.clear();
  return Buffer(std::move(s));
}

}  // namespace mallsvc::orm::queries
