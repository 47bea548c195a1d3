// Quoting of texts for error messages and logs ("%q" in the message formats).
//
//   strings::Quote("say \"hi\"\n")  // "\"say \\\"hi\\\"\\n\""
#pragma once

#include <string>
#include <string_view>

namespace mallsvc::util::strings {

// `s` in double quotes. A double quote and a backslash are escaped with a
// backslash; \a \b \f \n \r \t \v get their short escapes; other control
// bytes and DEL are written "\xNN", the C1 controls U+0080-U+009F "\u00NN",
// each byte that is not part of well-formed UTF-8 "\xNN"; every other
// character (printable ASCII and the rest of UTF-8) is copied as it is.
std::string Quote(std::string_view s);

}  // namespace mallsvc::util::strings
