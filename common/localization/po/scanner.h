// Line reading and literal decoding for the catalogue parser.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.h"

namespace mallsvc::common::localization::po {

// Longest line, line end included, that the reader accepts.
inline constexpr size_t kMaxLineBytes = 64 * 1024;

// The error of a literal that does not decode ("invalid syntax").
const Error& ErrSyntax();
// The error of a line longer than kMaxLineBytes.
const Error& ErrTooLong();

// Splits a text into lines. A line ends at "\n"; a "\r" right before it, or
// at the very end of the text, is dropped. The last line needs no "\n".
class LineReader {
 public:
  explicit LineReader(std::string_view data) : data_(data) {}

  // Sets `line` to the next line and gives true; false at the end of the text
  // or when the line is too long (then `error()` is ErrTooLong()).
  bool Next(std::string_view& line);
  const Error& error() const { return err_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  Error err_;
};

// Decodes one complete literal: "double quoted" with escapes, `back quoted`
// verbatim (carriage returns removed), or 'c' with exactly one character.
// Anything before or after the literal is an error. Error: ErrSyntax().
Result<std::string> Unquote(std::string_view literal);

}  // namespace mallsvc::common::localization::po
