// Identifier quoting and placeholder lists for SQL text.
//
//   QuoteIdentifier(U'`', U'`', "zv_commodity.id")   == "`zv_commodity`.`id`"
//   QuoteIdentifier(U'`', U'`', "t.*")               == "`t`.*"
//   QuoteIdentifier(U'`', U'`', "sum(x) as x")       == "sum(x) as x"   (not an identifier)
//   PlaceholderList(false, 4, 1, 2)                  == "(?,?),(?,?)"
//   AssignmentList(U'`', U'`', {"a", "b"})           == "`a`=?,`b`=?"
//   ConditionList(U'`', U'`', {"a", "b"})            == "`a`=? AND `b`=?"
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mallsvc::orm::queries {

// `name` with each "."-separated part between the quotes. Unchanged when it
// is "null" in any case, "?", or not a simple identifier (parts of ASCII
// letters, digits and underscores, not starting with a digit, hyphens allowed
// in the first part, each part optionally in double quotes, optionally ending
// in ".*"). A part that starts with the left quote, ends with the right quote,
// or is "*" is kept as it is.
std::string QuoteIdentifier(char32_t lq, char32_t rq, std::string_view name);
// Each name quoted; an empty list stays empty.
std::vector<std::string> QuoteIdentifiers(char32_t lq, char32_t rq,
                                          const std::vector<std::string>& names);

// `count` placeholders ("?" or "$n" numbered from `start`) joined by ","; with
// `group` above 1 they are grouped as "(?,?),(?,?)". Throws
// Panic("Invalid start or group numbers supplied.") for a `start` or `group` of 0.
std::string PlaceholderList(bool numbered, int count, int start, int group);

// Each name between the quotes followed by "=?", joined by "," (a SET list).
std::string AssignmentList(char32_t lq, char32_t rq, const std::vector<std::string>& names);
// Each name between the quotes followed by "=?", joined by " AND " (a key condition).
std::string ConditionList(char32_t lq, char32_t rq, const std::vector<std::string>& names);

// `c` encoded as UTF-8.
std::string Utf8(char32_t c);

// True when `s` is a plain identifier: parts of ASCII letters, digits and
// underscores, not starting with a digit, each optionally in double quotes,
// separated by ".".
bool IsPlainIdentifier(std::string_view s);

// Default column name of a field name: words split at case changes, special
// words (ID, JSON, URL, ...) counted as one, lower-cased and joined by "_".
// "GroupID" -> "group_id", "HTMLPage" -> "html_page", "Field1ID" -> "field1_id".
std::string UnTitleCase(std::string_view name);

// A process-wide pool of reusable text buffers, safe for any number of
// threads. A buffer taken is empty; it goes back when the handle ends.
class TextBufferPool {
 public:
  class Buffer {
   public:
    explicit Buffer(std::string s) : s_(std::move(s)) {}
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();
    std::string& operator*() { return s_; }
    std::string* operator->() { return &s_; }

   private:
    std::string s_;
  };
  static Buffer Take();
};

}  // namespace mallsvc::orm::queries
