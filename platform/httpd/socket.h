// What the HTTP server says of its system calls: the text of an errno value
// for its messages and errors.
#pragma once

#include <string>

namespace mallsvc::platform::httpd {

// strerror text with a lower-case first letter ("address already in use").
std::string ErrnoText(int err);

}  // namespace mallsvc::platform::httpd
