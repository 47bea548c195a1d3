#include "util/fatal.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace mallsvc::util {

void FatalStartup(std::string_view text) {
  std::string out(text);
  out += '\n';
  out += StackTrace(1);
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  std::_Exit(2);
}

}  // namespace mallsvc::util
