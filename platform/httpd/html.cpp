/*
 * Escapes in one pass over the input, so the `&` of a reference it has just written is not escaped
 * again.
 */
#include "platform/httpd/html.h"

namespace mallsvc::platform::httpd {

std::string HtmlEscape(std::string_view s) {
  std::string out;
  // A lower bound: a replaced character grows to four or five.
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace mallsvc::platform::httpd
