// The JSON form of a record: one member per column, in table order, named by
// the column; integers as numbers, text as strings, a nullable column as null
// or its value (always written, never left out).
//
//   std::string text = orm::table::ToJson(tag);   // {"id":7,"name":"new",...,"icon_en":null,...}
//   Error err = orm::table::FromJson(text, &tag);
//
// Reading takes members by the same names, ignores unknown members and leaves
// the fields of absent members unchanged. Records also convert with
// boost::json::value_from / value_to.
//
// A column type with `MarshalJSON()` and `UnmarshalJSON()` (a decimal)
// converts through them: written as that text (a decimal as a string of its
// exact digits), read from the member's JSON text (a string keeps every
// digit; a bare number is read as Boost.JSON holds it: integers exactly,
// fractions through a double). Any other column type converts through
// boost::json::value_from / value_to (its module gives the conversion).
#pragma once

#include <boost/json.hpp>
#include <concepts>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "orm/queries/record.h"
#include "orm/table/descriptor.h"
#include "util/error.h"

namespace mallsvc::orm::table {
namespace json_internal {

// Parses `text` with the memory of `arena`: its first kilobytes, then blocks
// that are all freed at once when the arena ends (the value must end first).
class ParseArena {
 public:
  boost::json::value Parse(std::string_view text, boost::system::error_code& ec) {
    return boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, &mr_);
  }

 private:
  unsigned char buf_[4096];
  boost::json::monotonic_resource mr_{buf_, sizeof buf_};
};

template <typename T>
boost::json::value Encode(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return boost::json::value(v);
  } else if constexpr (std::signed_integral<T>) {
    return boost::json::value(static_cast<int64_t>(v));
  } else if constexpr (std::unsigned_integral<T>) {
    return boost::json::value(static_cast<uint64_t>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return boost::json::value(boost::json::string_view(v.data(), v.size()));
  } else if constexpr (requires {
                         { v.MarshalJSON() } -> std::convertible_to<std::string>;
                       }) {
    return boost::json::parse(v.MarshalJSON());
  } else {
    return boost::json::value_from(v);
  }
}

template <typename T>
boost::json::value Encode(const std::optional<T>& v) {
  return v ? Encode(*v) : boost::json::value(nullptr);
}

// Reads `v` into `out`; throws on a value of the wrong kind or out of range.
template <typename T>
void Decode(const boost::json::value& v, T* out) {
  if constexpr (std::is_same_v<T, std::string>) {
    const boost::json::string& s = v.as_string();
    out->assign(s.data(), s.size());
  } else if constexpr (std::integral<T> && !std::is_same_v<T, bool>) {
    // Exact conversion only: a fraction or an out-of-range number fails.
    *out = v.to_number<T>();
  } else if constexpr (requires(std::string_view text) {
                         { out->UnmarshalJSON(text) } -> std::same_as<Error>;
                       }) {
    if (Error err = out->UnmarshalJSON(boost::json::serialize(v)); err) {
      throw std::invalid_argument(err.Text());
    }
  } else {
    *out = boost::json::value_to<T>(v);
  }
}

template <typename T>
void Decode(const boost::json::value& v, std::optional<T>* out) {
  if (v.is_null()) {
    out->reset();
    return;
  }
  T inner{};
  Decode(v, &inner);
  *out = std::move(inner);
}

// Appends the JSON text of `v` to `out`.
template <typename T>
void AppendText(std::string* out, const T& v) {
  if constexpr (requires {
                  { v.MarshalJSON() } -> std::convertible_to<std::string>;
                }) {
    out->append(v.MarshalJSON());
  } else {
    out->append(boost::json::serialize(Encode(v)));
  }
}

}  // namespace json_internal

// The record as a JSON object.
template <queries::DescribedRecord R>
boost::json::object ToJsonObject(const R& rec) {
  using D = queries::DescriptorOf<R>;
  boost::json::object obj;
  obj.reserve(kNumColumns<D>);
  ForEachColumn<D>([&]<size_t I>(const auto& col) {
    obj.emplace(boost::json::string_view(col.name.data(), col.name.size()),
                json_internal::Encode(rec.*col.member));
  });
  return obj;
}

// The record as JSON text.
template <queries::DescribedRecord R>
std::string ToJson(const R& rec) {
  using D = queries::DescriptorOf<R>;
  std::string out = "{";
  ForEachColumn<D>([&]<size_t I>(const auto& col) {
    if (I > 0) out += ',';
    out += boost::json::serialize(boost::json::string_view(col.name.data(), col.name.size()));
    out += ':';
    json_internal::AppendText(&out, rec.*col.member);
  });
  out += '}';
  return out;
}

// Sets the fields of the members of `v` (an object) in `rec`. A value of the
// wrong kind fails with "json: cannot read <column>: <reason>"; the fields
// read before it keep their new values.
template <queries::DescribedRecord R>
Error FromJsonValue(const boost::json::value& v, R* rec) {
  using D = queries::DescriptorOf<R>;
  const boost::json::object* obj = v.if_object();
  if (obj == nullptr) return Error::New("json: cannot read a record from a non-object value");
  Error failed;
  ForEachColumn<D>([&]<size_t I>(const auto& col) {
    if (failed) return;
    auto it = obj->find(boost::json::string_view(col.name.data(), col.name.size()));
    if (it == obj->end()) return;
    try {
      json_internal::Decode(it->value(), &(rec->*col.member));
    } catch (const std::exception& e) {
      failed = Error::New("json: cannot read " + std::string(col.name) + ": " + e.what());
    }
  });
  return failed;
}

// Parses `text` and sets the fields of its members in `rec`.
template <queries::DescribedRecord R>
Error FromJson(std::string_view text, R* rec) {
  boost::system::error_code ec;
  json_internal::ParseArena arena;
  boost::json::value v = arena.Parse(text, ec);
  if (ec) return Error::New("json: " + ec.message());
  return FromJsonValue(v, rec);
}

// A list of records as a JSON array of their objects, in list order (an
// empty element as null): `[{"id":1,...},{"id":2,...}]`.
template <queries::DescribedRecord R>
std::string ToJson(const std::vector<std::unique_ptr<R>>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += list[i] ? ToJson(*list[i]) : "null";
  }
  out += ']';
  return out;
}

// Parses `text`, a JSON array of record objects, into `list`: one new record
// per element, in order. On an error `list` is unchanged.
template <queries::DescribedRecord R>
Error FromJson(std::string_view text, std::vector<std::unique_ptr<R>>* list) {
  boost::system::error_code ec;
  json_internal::ParseArena arena;
  boost::json::value v = arena.Parse(text, ec);
  if (ec) return Error::New("json: " + ec.message());
  const boost::json::array* arr = v.if_array();
  if (arr == nullptr) return Error::New("json: cannot read a record list from a non-array value");
  std::vector<std::unique_ptr<R>> out;
  out.reserve(arr->size());
  for (const boost::json::value& elem : *arr) {
    auto rec = std::make_unique<R>();
    if (Error err = FromJsonValue(elem, rec.get()); err) return err;
    out.push_back(std::move(rec));
  }
  list->assign(std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
  return Error();
}

// Boost.JSON conversions of records (found through the record's base `Row`).
template <queries::DescribedRecord R>
void tag_invoke(boost::json::value_from_tag, boost::json::value& v, const R& rec) {
  v = ToJsonObject(rec);
}

template <queries::DescribedRecord R>
R tag_invoke(boost::json::value_to_tag<R>, const boost::json::value& v) {
  R rec{};
  if (Error err = FromJsonValue(v, &rec); err) throw std::invalid_argument(err.Text());
  return rec;
}

}  // namespace mallsvc::orm::table
