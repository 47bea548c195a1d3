/*
 * Turns a failure into log text: the place it was built and a record of its error and values. The
 * values arrive as one JSON array, and LogErrorContext checks the whole tree for non-finite
 * numbers before it picks one of two recursive writers, strict JSON or a looser readable notation.
 * Both writers append to the caller's string and share the number format. CallSite stands apart
 * from that path and relies on FunctionName to shorten the compiler's full signature.
 */
#include "util/error_util/log_error.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "util/utf8.h"

namespace mallsvc::util::error_util {
namespace {

namespace json = boost::json;

// Works byte by byte for ASCII and by whole sequences above it, so a multi-byte character is
// either copied intact or escaped, never split.
void AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = util::Utf8SequenceLength(s.substr(i));
    if (n == 0) {
      // Only one byte is given up for each invalid one, so a valid character right after it is
      // still read.
      out += "\\ufffd";
      ++i;
    } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      // E2 80 A8 is U+2028 and E2 80 A9 is U+2029. The test of n == 3 comes first, which keeps the
      // read of s[i + 2] inside the text.
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

// Shortest text that reads back to `v`: plain decimal for 1e-6 <= |v| < 1e21,
// else the exponent form ("1e+21", "1e-7").
void AppendDouble(std::string& out, double v) {
  char buf[64];
  double a = std::fabs(v);
  // Zero is below 1e-6 too, so it is excluded here to come out as "0" in plain form.
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, res.ptr);
  size_t n = text.size();
  // to_chars writes at least two exponent digits. "1e-10" has no zero to drop, and positive
  // exponents start at 21 here, so only negative ones need the cut.
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);  // "1e-07" -> "1e-7"
  }
  out += text;
}

// Looks through nested arrays and objects and stops at the first NaN or infinity; empty containers
// and other kinds pass.
bool AllFinite(const json::value& v) {
  switch (v.kind()) {
    case json::kind::double_:
      return std::isfinite(v.get_double());
    case json::kind::array:
      for (const json::value& e : v.get_array()) {
        if (!AllFinite(e)) return false;
      }
      return true;
    case json::kind::object:
      for (const auto& kv : v.get_object()) {
        if (!AllFinite(kv.value())) return false;
      }
      return true;
    default:
      return true;
  }
}

// Expects a tree that AllFinite has passed, since JSON has no notation for NaN or infinity.
void AppendJson(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      out += "null";
      break;
    case json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      break;
    case json::kind::int64:
      out += std::to_string(v.get_int64());
      break;
    case json::kind::uint64:
      out += std::to_string(v.get_uint64());
      break;
    case json::kind::double_:
      AppendDouble(out, v.get_double());
      break;
    case json::kind::string:
      AppendQuoted(out, v.get_string());
      break;
    case json::kind::array: {
      out += '[';
      bool first = true;
      for (const json::value& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        AppendJson(out, e);
      }
      out += ']';
      break;
    }
    case json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out += ',';
        first = false;
        AppendQuoted(out, kv.key());
        out += ':';
        AppendJson(out, kv.value());
      }
      out += '}';
      break;
    }
  }
}

// The readable notation of values that have no JSON form.
void AppendPlain(std::string& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::null:
      out += "<nil>";
      break;
    case json::kind::string:
      out += v.get_string();
      break;
    case json::kind::double_: {
      double d = v.get_double();
      if (std::isnan(d)) {
        out += "NaN";
      } else if (std::isinf(d)) {
        out += d > 0 ? "+Inf" : "-Inf";
      } else {
        AppendDouble(out, d);
      }
      break;
    }
    case json::kind::array: {
      out += '[';
      bool first = true;
      for (const json::value& e : v.get_array()) {
        if (!first) out += ' ';
        first = false;
        AppendPlain(out, e);
      }
      out += ']';
      break;
    }
    case json::kind::object: {
      out += "map[";
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out += ' ';
        first = false;
        out += kv.key();
        out += ':';
        AppendPlain(out, kv.value());
      }
      out += ']';
      break;
    }
    default:
      // Just bools and integers get here, so no nested value slips into the JSON notation.
      AppendJson(out, v);
  }
}

}  // namespace

// Cuts from both ends: "Error ns::Get(const Context&)" loses its parameters to become "Error
// ns::Get", then its return type to become "ns::Get".
std::string FunctionName(std::string_view pretty_in) {
  // Clang writes "(anonymous namespace)"; use the form without blank or parenthesis.
  std::string pretty(pretty_in);
  // Must be replaced before the cuts below: its parenthesis would pass for the start of the
  // parameters and its blank for the end of the return type.
  static constexpr std::string_view kAnon = "(anonymous namespace)";
  for (size_t p = pretty.find(kAnon); p != std::string::npos; p = pretty.find(kAnon, p)) {
    pretty.replace(p, kAnon.size(), "{anonymous}");
  }
  // Cut the parameter list: the first '(' outside template arguments.
  int depth = 0;
  // Without a parameter list the whole text is kept. In "std::function<void(int)> ns::Make()" the
  // first '(' lies at depth 1 and is passed over.
  size_t end = pretty.size();
  for (size_t i = 0; i < pretty.size(); ++i) {
    char c = pretty[i];
    if (c == '<') ++depth;
    if (c == '>' && depth > 0) --depth;
    if (c == '(' && depth == 0) {
      end = i;
      break;
    }
  }
  std::string_view head = std::string_view(pretty).substr(0, end);
  // Drop the return type: everything up to the last blank outside template arguments.
  depth = 0;
  // Stays 0 when there is no return type, as with a constructor, so the whole head is the name.
  size_t start = 0;
  for (size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c == '<') ++depth;
    if (c == '>' && depth > 0) --depth;
    if (c == ' ' && depth == 0) start = i + 1;
  }
  std::string_view name = head.substr(start);
  return name.empty() ? std::string("?") : std::string(name);
}

std::string CallSite(const std::source_location& loc) {
  const char* fn = loc.function_name();
  return fmt::format("{} at {}, line {}", FunctionName(fn ? fn : ""),
                     loc.file_name() ? loc.file_name() : "", loc.line());
}

std::string JsonQuote(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

// The check runs before anything is appended, so one NaN deep inside a value switches the whole
// record's notation instead of leaving half a JSON object in `buf`.
void LogErrorContext(std::string& buf, const Error& err, const json::array& params) {
  json::value all(params);
  if (!AllFinite(all)) {
    AppendPlain(buf, all);
    return;
  }
  buf += "{\"Err\":";
  AppendQuoted(buf, err.Text());
  buf += ",\"Params\":";
  AppendJson(buf, all);
  buf += '}';
}

}  // namespace mallsvc::util::error_util
