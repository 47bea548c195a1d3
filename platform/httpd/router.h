// The HTTP router: maps request paths to handlers by pattern.
//
// A pattern ending in "/" takes its whole subtree; any other pattern takes
// exactly its path. The longest matching pattern wins. Paths that are not in
// clean form ("//", "." or ".." elements) are redirected with 301 to their
// clean form, and a path that lacks only the final slash of a subtree pattern
// is redirected with 301 to the pattern; the query is kept in both. Every
// other path gets 404 "404 page not found".
//
//   Router router;
//   router.Handle("/go/Mall/", rpc_handler);
//   router.Handle("/internal/metric", metrics_handler);
//   router.ServeHTTP(ctx, w, r);
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/httpd/response_writer.h"

namespace mallsvc::platform::httpd {

class Router {
 public:
  // Registers `handler` for `pattern` (must begin with "/"); a pattern given
  // twice throws `Panic`.
  void Handle(std::string pattern, Handler handler);

  void ServeHTTP(const Context& ctx, ResponseWriter& w, const Request& r) const;

 private:
  // The handler of the longest pattern matching `path`, or null.
  const Handler* Match(std::string_view path) const;

  std::map<std::string, Handler, std::less<>> exact_;
  // Subtree patterns, longest first.
  std::vector<std::pair<std::string, Handler>> subtrees_;
};

// Writes 404 "404 page not found\n" as plain text.
void NotFound(ResponseWriter& w);

// Writes a redirect to `location` (a percent-encoded URL path with an
// optional query) with `status`; GET requests also get a short HTML body.
void Redirect(ResponseWriter& w, const Request& r, std::string_view location, int status);

// The clean form of a URL path: a leading "/", no repeated slashes, no "."
// elements, ".." resolved, and the final slash kept when `p` had one.
std::string CleanPath(std::string_view p);

}  // namespace mallsvc::platform::httpd
