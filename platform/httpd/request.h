// The in-memory HTTP request that handlers receive, its header map and the
// parsing of URL-encoded form values.
//
// The server reads the whole request (head and body) before it calls a
// handler, so a handler sees a complete `Request`:
//
//   void Serve(const Context& ctx, ResponseWriter& w, const Request& r) {
//     if (r.method != "POST") ...
//     std::string_view type = r.header.Get("Content-Type");
//   }
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace mallsvc::platform::httpd {

// Header fields in arrival order; names compare without regard to letter case.
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // The first value of `name`, or "" when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string_view> Values(std::string_view name) const;
  // Replaces every value of `name` with `value`.
  void Set(std::string name, std::string value);
  // Adds one more value of `name`.
  void Add(std::string name, std::string value);
  // Removes every value of `name`.
  void Del(std::string_view name);
  void Clear() { entries_.clear(); }

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

struct Request {
  std::string method;     // "GET", "POST", ...
  std::string target;     // request target as received: "/a%20b?x=1"
  std::string raw_path;   // path part of the target, percent-encoded as received
  std::string path;       // `raw_path` decoded ("/a b")
  std::string raw_query;  // text after the first "?", "" when none
  int version = 11;       // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers header;
  std::string body;         // the whole body
  std::string remote_addr;  // "ip:port" of the peer
  // When the server had read the request whole, before it waited for a
  // thread; the epoch for a request that no server read.
  std::chrono::steady_clock::time_point arrived{};
};

// Fills `method`-independent URL fields of `r` from a request target (origin
// form "/p?q", absolute form "http://host/p?q" or "*"). Gives an error when the
// target is empty or its path holds an invalid percent escape.
Error SetTarget(Request& r, std::string_view target);

// Decodes percent escapes of a URL path ("+" stays "+"). Error on a bad escape.
Result<std::string> UnescapePath(std::string_view escaped);
// Percent-encodes a decoded path so that it can be sent in a URL or a header:
// every byte outside unreserved characters, sub-delimiters, ":", "@" and "/"
// is escaped, so control characters never survive.
std::string EscapePath(std::string_view path);

// Ordered name/value pairs of a form or query.
using FormValues = std::vector<std::pair<std::string, std::string>>;

// Parses "a=1&b=x+y": pairs split at "&", "+" decodes to a blank, percent
// escapes are decoded. Errors: a bad escape gives `invalid URL escape "%zz"`,
// a ";" gives "invalid semicolon separator in query". Pairs before the error
// are kept in `out`.
Error ParseQuery(std::string_view query, FormValues& out);

// The form values of a request: for POST, PUT and PATCH with the Content-Type
// "application/x-www-form-urlencoded" the body's pairs first, then the URL
// query's pairs. Gives the first parse error, with every pair parsed so far.
Error ParseForm(const Request& r, FormValues& out);

// The first value of `name` in the request's form values (parse errors are
// ignored), or "" when absent.
std::string FormValue(const Request& r, std::string_view name);

}  // namespace mallsvc::platform::httpd
