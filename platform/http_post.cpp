/*
 * Sorts its own by-value copy of the pairs, so a caller's list keeps its order.
 */
#include "platform/http_post.h"

#include <algorithm>

#include "util/strings/percent.h"

namespace mallsvc::platform {

std::string EncodeForm(httpd::FormValues values) {
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : values) {
    // Each pair adds at least "=", so `out` is empty only before the first.
    if (!out.empty()) out.push_back('&');
    out += util::strings::QueryEscape(key);
    out.push_back('=');
    out += util::strings::QueryEscape(value);
  }
  return out;
}

}  // namespace mallsvc::platform
