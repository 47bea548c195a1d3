// What the error builders log: the call site and the context record.
//
// The call site is "<function> at <file>, line <line>" of the code that
// called a builder. The context record is the JSON object
// {"Err":<error text>,"Params":[<values>]} written by an HTML-safe encoder
// (<, >, & and U+2028/U+2029 escaped). Troubleshooting values are turned
// into JSON by `ToJson`: texts, numbers, bools, nullptr, `Error` (its text,
// null when unset), `std::optional`, containers and maps, `boost::json::value`
// and every type that boost::json can convert (a type joins by providing
// boost::json's `tag_invoke(value_from_tag, ...)`).
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <concepts>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/error.h"

namespace mallsvc::util::error_util {

// Start of the metadata key that the "dev" environment adds to built errors.
inline constexpr std::string_view kMetaKeyPrefixCreated = "New Error: ";

// The first argument of a builder: its text (module or field) together with
// the location of the call, taken where the builder is called.
struct Where {
  template <typename S>
  requires std::convertible_to<const S&, std::string_view> Where(
      const S& text,  // NOLINT: implicit by design
      std::source_location loc = std::source_location::current())
      : text(text), loc(loc) {}

  std::string_view text;
  std::source_location loc;
};

// "<function> at <file>, line <line>" of `loc`; the function is "?" when unknown.
std::string CallSite(const std::source_location& loc);

// The qualified function name in `pretty`, without return type and
// parameters; "?" when there is none.
std::string FunctionName(std::string_view pretty);

namespace internal {
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename>
inline constexpr bool kAlwaysFalse = false;
inline void TakeError(Error& first, const Error& value) {
  if (!first) first = value;
}
template <typename T>
void TakeError(Error&, const T&) {}
}  // namespace internal

// The JSON form of one troubleshooting value.
template <typename T>
boost::json::value ToJson(const T& v) {
  if constexpr (std::is_null_pointer_v<T>) {
    return boost::json::value(nullptr);
  } else if constexpr (std::is_pointer_v<T> && std::is_convertible_v<T, const char*>) {
    return v ? boost::json::value(std::string_view(v)) : boost::json::value(nullptr);
  } else if constexpr (std::is_same_v<T, Error>) {
    return v ? boost::json::value(v.Text()) : boost::json::value(nullptr);
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return v;
  } else if constexpr (internal::IsOptional<T>::value) {
    return v ? ToJson(*v) : boost::json::value(nullptr);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return boost::json::value(std::string_view(v));
  } else if constexpr (boost::json::has_value_from<T>::value) {
    return boost::json::value_from(v);
  } else {
    static_assert(internal::kAlwaysFalse<T>,
                  "a troubleshooting value needs a JSON form: pass a text, number, bool, Error, "
                  "optional, container or map of those, or give the type a boost::json "
                  "tag_invoke(value_from_tag, ...)");
  }
}

template <typename... Args>
boost::json::array ToParams(const Args&... values) {
  boost::json::array params;
  params.reserve(sizeof...(Args));
  (params.push_back(ToJson(values)), ...);
  return params;
}

// The first of `values` that is an `Error` (the cause of a built error, which
// keys its log line); a null Error when there is none.
template <typename... Args>
Error FirstError(const Args&... values) {
  Error first;
  (internal::TakeError(first, values), ...);
  return first;
}

// Appends the context record of `err` and `params` to `buf`. When a value
// has no JSON form (a NaN or infinite number), appends the values in a
// readable notation ("[a 1 NaN]") instead.
void LogErrorContext(std::string& buf, const Error& err, const boost::json::array& params);

// `text` encoded as a JSON string by the HTML-safe encoder (with quotes).
std::string JsonQuote(std::string_view text);

}  // namespace mallsvc::util::error_util
