/*
 * Joins message and stack trace into one write, then ends without running exit handlers.
 */
#include "util/fatal.h"

#include <cstdlib>
#include <string>

#include "util/log.h"

namespace mallsvc::util {

void FatalStartup(std::string_view text) {
  std::string out(text);
  out += '\n';
  out += StackTrace(1);
  log::WriteLast(2, out);
  std::_Exit(2);
}

}  // namespace mallsvc::util
