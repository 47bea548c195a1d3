// A pull reader over one JSON text, for decoders that map JSON onto typed
// records without building a document first.
//
// The reader checks the JSON grammar as it goes, rejects strings that are not
// valid UTF-8 (raw or through \u escapes with lone surrogates) and bounds the
// nesting of objects and arrays. After a failure every call fails again and
// `error()` says what went wrong and where.
//
//   JsonReader r(text);
//   if (!r.BeginObject()) return r.error();
//   std::string key;
//   for (bool first = true, end = false;; first = false) {
//     if (!r.NextMember(first, &key, &end)) return r.error();
//     if (end) break;
//     ... read or r.SkipValue() ...
//   }
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mallsvc::platform::protojson {

// Nesting of objects and arrays accepted by default: deep enough for any
// message of ours, small enough to keep recursion over it cheap.
inline constexpr int kDefaultMaxDepth = 200;

class JsonReader {
 public:
  enum class Kind { kEnd, kObject, kArray, kString, kNumber, kTrue, kFalse, kNull, kInvalid };

  explicit JsonReader(std::string_view text, int max_depth = kDefaultMaxDepth)
      : text_(text), max_depth_(max_depth) {}

  // The kind of the next value, after skipping white space; kEnd at the end
  // of the text, kInvalid on a byte that cannot begin a value.
  Kind Peek();

  // Each Read consumes one value of its kind; false (and an error) otherwise.
  bool ReadString(std::string* out);
  // The number's text exactly as written; it follows the JSON grammar.
  bool ReadNumber(std::string_view* text);
  bool ReadBool(bool* out);
  bool ReadNull();

  // Consumes "{" and enters the object.
  bool BeginObject();
  // Moves to the next member of the current object: pass first = true for
  // the first call after BeginObject. Sets *end (and leaves the object) at
  // "}", else reads the member's key and the ":" after it.
  bool NextMember(bool first, std::string* key, bool* end);
  // Consumes "[" and enters the array.
  bool BeginArray();
  // Moves to the next element of the current array (first as above); sets
  // *end and leaves the array at "]".
  bool NextElement(bool first, bool* end);

  // Consumes the next value of any kind, checking it like the Read calls.
  bool SkipValue();

  // Fails with `message` at the current position (for callers' own checks).
  bool Fail(std::string_view message);

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // Bytes consumed so far.
  size_t pos() const { return pos_; }

 private:
  void SkipWhitespace();
  bool Expect(char c);
  bool Enter();
  bool ReadLiteral(std::string_view word);
  bool ReadHex4(unsigned* out);

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  int max_depth_;
  std::string error_;
};

}  // namespace mallsvc::platform::protojson
