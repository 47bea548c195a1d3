#include "platform/httpd/socket.h"

#include <cstring>

#include "util/strings/ascii.h"

namespace mallsvc::platform::httpd {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = util::strings::AsciiLower(text[0]);
  return text;
}

}  // namespace mallsvc::platform::httpd
