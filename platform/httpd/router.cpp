/*
 * Sends a request to the handler registered for its path, or answers it with a redirect or a 404.
 * ServeHTTP first brings the decoded path into clean form, redirects when that form or a missing
 * final slash makes a difference, and only then looks for a handler. Handle fills two containers
 * that Match reads without a lock, so patterns must be registered before requests are served.
 */
#include "platform/httpd/router.h"

#include <algorithm>
#include <utility>

#include "platform/httpd/html.h"

namespace mallsvc::platform::httpd {
namespace {

// Lexical clean-up of a slash-separated path that begins with "/".
std::string CleanRooted(std::string_view p) {
  // The parts are views into `p`, whose text must outlive the join below.
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part == "..") {
      // A ".." at the root has nothing to remove and is dropped: "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

// True when `p` is rooted and has no empty, "." or ".." part: cleaning leaves it as it is.
bool IsClean(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  // Each slash is checked with the part that follows it. For a final slash that part is empty and
  // `end` equals the size, so "/" and "/a/" pass while "/a//" fails at its first trailing slash.
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    const size_t end = std::min(p.find('/', i + 1), p.size());
    const std::string_view part = p.substr(i + 1, end - i - 1);
    // An empty part is only allowed as the last one ("/a/").
    if ((part.empty() && end != p.size()) || part == "." || part == "..") return false;
  }
  return true;
}

// The raw query with every byte that may not appear in a header or a URL
// (controls, blanks, non-ASCII) percent-encoded.
std::string SafeQuery(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up above the 0x7f test and the shifted index within
  // kHex. "%" is passed through, so "%20" is not encoded twice, while a CR becomes "%0D".
  for (unsigned char c : raw) {
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  if (IsClean(p)) return std::string(p);
  std::string rooted = p.front() == '/' ? std::string(p) : "/" + std::string(p);
  std::string np = CleanRooted(rooted);
  // CleanRooted drops the final slash, so it is put back here: "/a/./" becomes "/a" and then
  // "/a/". The root already has its slash.
  if (rooted.back() == '/' && np != "/") np += '/';
  return np;
}

void NotFound(ResponseWriter& w) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(404);
  (void)w.Write("404 page not found\n");
}

void Redirect(ResponseWriter& w, const Request& r, std::string_view location, int status) {
  // Must be read before Content-Type is set below, because the body too depends on whether the
  // caller had chosen a type.
  bool had_type = w.Header().Has("Content-Type");
  w.Header().Set("Location", std::string(location));
  if (!had_type && (r.method == "GET" || r.method == "HEAD")) {
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
  }
  w.WriteHeader(status);
  if (!had_type && r.method == "GET") {
    (void)w.Write("<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n\n");
  }
}

void Router::Handle(std::string pattern, Handler handler) {
  if (pattern.empty() || pattern.front() != '/') throw Panic("http: invalid pattern " + pattern);
  // Both checks come before any change, so a pattern that throws leaves the router as it was.
  if (exact_.count(pattern) != 0) throw Panic("http: multiple registrations for " + pattern);
  if (pattern.back() == '/') {
    // A subtree pattern is stored in both containers: here for prefixes, and in `exact_` for its
    // own path and for the missing-slash test in ServeHTTP. This copy must precede the moves
    // below.
    subtrees_.emplace_back(pattern, handler);
    std::stable_sort(subtrees_.begin(), subtrees_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  }
  exact_.emplace(std::move(pattern), std::move(handler));
}

const Handler* Router::Match(std::string_view path) const {
  // An exact hit is as long as the path itself, so no subtree can beat it. After that the first
  // prefix found is the longest, thanks to the sort in Handle.
  if (auto it = exact_.find(path); it != exact_.end()) return &it->second;
  for (const auto& [pattern, handler] : subtrees_) {
    if (path.starts_with(pattern)) return &handler;
  }
  return nullptr;
}

void Router::ServeHTTP(const Context& ctx, ResponseWriter& w, const Request& r) const {
  if (r.path == "*") {
    if (r.method == "OPTIONS") {
      w.Header().Set("Content-Length", "0");
      w.WriteHeader(200);
    } else {
      w.Header().Set("Connection", "close");
      w.WriteHeader(400);
    }
    return;
  }
  std::string clean = CleanPath(r.path);
  std::string query = r.raw_query.empty() ? std::string() : "?" + SafeQuery(r.raw_query);
  // A subtree pattern named without its final slash.
  if (exact_.count(clean) == 0 && clean.back() != '/' && exact_.count(clean + "/") != 0) {
    // `clean` already has its repeated slashes removed, so "/go//Mall" reaches "/go/Mall/" in one
    // redirect. The path was decoded and has to be escaped again for the header.
    Redirect(w, r, EscapePath(clean + "/") + query, 301);
    return;
  }
  if (clean != r.path) {
    Redirect(w, r, EscapePath(clean) + query, 301);
    return;
  }
  if (const Handler* h = Match(r.path)) {
    (*h)(ctx, w, r);
    return;
  }
  NotFound(w);
}

}  // namespace mallsvc::platform::httpd
