// Escaping of text placed into HTML pages.
#pragma once

#include <string>
#include <string_view>

namespace mallsvc::platform::httpd {

// `s` with <, >, &, " and ' replaced by their HTML character references.
std::string HtmlEscape(std::string_view s);

}  // namespace mallsvc::platform::httpd
