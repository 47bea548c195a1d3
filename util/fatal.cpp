#include "util/fatal.h"

#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <cstdlib>
#include <sstream>

namespace mallsvc::util {

std::string StackTrace(int skip) {
  // +1 skips this function itself.
  boost::stacktrace::stacktrace st(static_cast<std::size_t>(skip) + 1,
                                   static_cast<std::size_t>(-1));
  std::ostringstream out;
  out << st;
  return out.str();
}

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
