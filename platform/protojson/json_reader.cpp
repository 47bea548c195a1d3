/*
 * Moves one cursor, pos_, over the JSON text and hands the caller a value or token at a time. Peek
 * classifies the next byte without consuming it, and the read and begin calls test that kind
 * before they advance. The first failure is stored in error_, after which Peek reports kInvalid,
 * so later reads fail too. A begin call is followed by NextMember or NextElement until the
 * container ends, while depth_ counts the open ones. SkipValue drives these same calls, so a
 * skipped value passes the same checks as one that is read.
 */
#include "platform/protojson/json_reader.h"

#include <vector>

#include "util/strings/ascii.h"
#include "util/utf8.h"

namespace mallsvc::platform::protojson {
namespace {

// Picks the shortest UTF-8 form by size of cp: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3
// A9. It does not check for surrogates; ReadString refuses or combines them before calling.
void AppendUtf8(std::string* out, unsigned cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

void JsonReader::SkipWhitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

// Keeps the first message, because later failures are only consequences of it. Returning false
// lets callers write "return Fail(...)".
bool JsonReader::Fail(std::string_view message) {
  if (error_.empty()) error_ = std::string(message) + " at offset " + std::to_string(pos_);
  return false;
}

// Judges by the first byte alone, so "tru" is kTrue here and is refused only when ReadLiteral
// compares the whole word.
JsonReader::Kind JsonReader::Peek() {
  if (failed()) return Kind::kInvalid;
  SkipWhitespace();
  if (pos_ >= text_.size()) return Kind::kEnd;
  switch (text_[pos_]) {
    case '{':
      return Kind::kObject;
    case '[':
      return Kind::kArray;
    case '"':
      return Kind::kString;
    case 't':
      return Kind::kTrue;
    case 'f':
      return Kind::kFalse;
    case 'n':
      return Kind::kNull;
    case '-':
      return Kind::kNumber;
    default:
      return util::strings::IsAsciiDigit(text_[pos_]) ? Kind::kNumber : Kind::kInvalid;
  }
}

bool JsonReader::Expect(char c) {
  if (failed()) return false;
  SkipWhitespace();
  if (pos_ >= text_.size())
    return Fail(std::string("unexpected end of input, expected '") + c + "'");
  if (text_[pos_] != c) return Fail(std::string("expected '") + c + "'");
  ++pos_;
  return true;
}

bool JsonReader::ReadLiteral(std::string_view word) {
  if (failed()) return false;
  SkipWhitespace();
  // substr stops at the end of the text, so a cut-off word compares unequal. The byte after the
  // word is not examined: in "[truex]" the x is refused by the Expect(',') of the next
  // NextElement.
  if (text_.substr(pos_, word.size()) != word) return Fail("invalid literal");
  pos_ += word.size();
  return true;
}

bool JsonReader::ReadBool(bool* out) {
  const Kind k = Peek();
  // The comma expression stores the value and returns true. If the literal is misspelled, control
  // reaches the last Fail, which leaves "invalid literal" in place.
  if (k == Kind::kTrue && ReadLiteral("true")) return *out = true, true;
  if (k == Kind::kFalse && ReadLiteral("false")) return *out = false, true;
  return Fail("expected true or false");
}

bool JsonReader::ReadNull() {
  if (Peek() != Kind::kNull) return Fail("expected null");
  return ReadLiteral("null");
}

// Walks sign, integer part, fraction and exponent in grammar order without converting anything.
// The result is a view into the input, valid only as long as that text, and is set only on
// success.
bool JsonReader::ReadNumber(std::string_view* text) {
  if (Peek() != Kind::kNumber) return Fail("expected a number");
  const size_t start = pos_;
  const size_t n = text_.size();
  if (text_[pos_] == '-') ++pos_;
  if (pos_ >= n || !util::strings::IsAsciiDigit(text_[pos_])) return Fail("invalid number");
  // A leading zero stands alone, so "01" yields "0" and leaves the "1" unread.
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (pos_ < n && util::strings::IsAsciiDigit(text_[pos_])) ++pos_;
  }
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n || !util::strings::IsAsciiDigit(text_[pos_])) return Fail("invalid number");
    while (pos_ < n && util::strings::IsAsciiDigit(text_[pos_])) ++pos_;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n || !util::strings::IsAsciiDigit(text_[pos_])) return Fail("invalid number");
    while (pos_ < n && util::strings::IsAsciiDigit(text_[pos_])) ++pos_;
  }
  *text = text_.substr(start, pos_ - start);
  return true;
}

// Moves pos_ only after all four digits are good. For "00e9", v goes 0, 0, 0xE, 0xE9.
bool JsonReader::ReadHex4(unsigned* out) {
  if (pos_ + 4 > text_.size()) return Fail("truncated \\u escape");
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = util::strings::HexDigitValue(text_[pos_ + i]);
    if (digit < 0) return Fail("invalid \\u escape");
    v = v << 4 | static_cast<unsigned>(digit);
  }
  pos_ += 4;
  *out = v;
  return true;
}

// Alternates between copying a run of plain bytes and decoding one escape. On failure `out` may
// hold the part decoded so far.
bool JsonReader::ReadString(std::string* out) {
  if (Peek() != Kind::kString) return Fail("expected a string");
  ++pos_;
  out->clear();
  const size_t n = text_.size();
  while (true) {
    // Copy the run of plain bytes up to the next quote, backslash or control byte.
    const size_t run = pos_;
    while (pos_ < n) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      // Bytes from 0x80 up are checked one whole sequence at a time; on a bad one pos_ still
      // points at its first byte, which gives the error its offset.
      const size_t len = util::Utf8SequenceLength(text_.substr(pos_));
      if (len == 0) return Fail("invalid UTF-8 in string");
      pos_ += len;
    }
    out->append(text_.substr(run, pos_ - run));
    if (pos_ >= n) return Fail("unterminated string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    // The run stops only at a quote, a backslash or a byte below 0x20, so what remains here is a
    // control byte.
    if (c != '\\') return Fail("control character in string");
    if (++pos_ >= n) return Fail("unterminated string");
    const char e = text_[pos_++];
    switch (e) {
      case '"':
        out->push_back('"');
        break;
      case '\\':
        out->push_back('\\');
        break;
      case '/':
        out->push_back('/');
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'u': {
        unsigned cp = 0;
        if (!ReadHex4(&cp)) return false;
        // A low surrogate is valid only as the second half of a pair, and that half is consumed
        // below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail("lone surrogate in \\u escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned lo = 0;
          if (text_.substr(pos_, 2) != "\\u") return Fail("lone surrogate in \\u escape");
          pos_ += 2;
          if (!ReadHex4(&lo)) return false;
          if (lo < 0xDC00 || lo > 0xDFFF) return Fail("lone surrogate in \\u escape");
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. The
          // largest pair gives 0x10FFFF.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        AppendUtf8(out, cp);
        break;
      }
      default:
        return Fail("invalid escape in string");
    }
  }
}

// Counts before comparing, so with a bound of 200 the 200th level opens and the 201st fails.
bool JsonReader::Enter() {
  if (++depth_ > max_depth_) return Fail("nesting too deep");
  return true;
}

bool JsonReader::BeginObject() {
  if (Peek() != Kind::kObject) return Fail("expected an object");
  ++pos_;
  return Enter();
}

bool JsonReader::BeginArray() {
  if (Peek() != Kind::kArray) return Fail("expected an array");
  ++pos_;
  return Enter();
}

// The caller must have consumed the previous member's value. Only the depth is kept, not the kind
// of container, so the caller must also pair this with BeginObject.
bool JsonReader::NextMember(bool first, std::string* key, bool* end) {
  if (failed()) return false;
  SkipWhitespace();
  if (pos_ < text_.size() && text_[pos_] == '}') {
    ++pos_;
    --depth_;
    *end = true;
    return true;
  }
  *end = false;
  if (!first && !Expect(',')) return false;
  // Requiring a key right after the comma is what refuses "{"a":1,}".
  if (!ReadString(key)) return false;
  return Expect(':');
}

bool JsonReader::NextElement(bool first, bool* end) {
  if (failed()) return false;
  SkipWhitespace();
  if (pos_ < text_.size() && text_[pos_] == ']') {
    ++pos_;
    --depth_;
    *end = true;
    return true;
  }
  *end = false;
  // The element itself is not looked at, so "[1,]" passes here and fails when the next read meets
  // "]".
  return first || Expect(',');
}

bool JsonReader::SkipValue() {
  // Iterative, so that only the depth bound limits how deep a skipped value
  // may nest. `open` holds true for each enclosing object, false for an array.
  std::vector<bool> open;
  // Skipped strings are still decoded, since that is how their escapes and UTF-8 get checked.
  std::string scratch;
  std::string_view number;
  bool first = true;
  do {
    if (!open.empty()) {
      bool end = false;
      if (open.back() ? !NextMember(first, &scratch, &end) : !NextElement(first, &end)) {
        return false;
      }
      // The closed container was itself a value of its parent, so the parent's next step needs a
      // comma. `continue` goes to the loop condition, which ends the loop once the outermost
      // container is closed.
      if (end) {
        open.pop_back();
        first = false;
        continue;
      }
    }
    // Must come before the switch, where opening a container sets it back to true.
    first = false;
    switch (Peek()) {
      case Kind::kObject:
        if (!BeginObject()) return false;
        open.push_back(true);
        first = true;
        break;
      case Kind::kArray:
        if (!BeginArray()) return false;
        open.push_back(false);
        first = true;
        break;
      case Kind::kString:
        if (!ReadString(&scratch)) return false;
        break;
      case Kind::kNumber:
        if (!ReadNumber(&number)) return false;
        break;
      case Kind::kTrue:
        if (!ReadLiteral("true")) return false;
        break;
      case Kind::kFalse:
        if (!ReadLiteral("false")) return false;
        break;
      case Kind::kNull:
        if (!ReadLiteral("null")) return false;
        break;
      case Kind::kEnd:
        return Fail("unexpected end of input");
      case Kind::kInvalid:
        return Fail("invalid character");
    }
  } while (!open.empty());
  return true;
}

}  // namespace mallsvc::platform::protojson
