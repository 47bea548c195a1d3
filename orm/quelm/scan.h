// Conversion of result cells into record fields.
//
// `ScanCell(cell, &field)` stores one cell into a field of a plain type
// (integers of every width and sign, text, doubles, booleans, and optionals of
// those, where NULL becomes an empty optional). Integer fields accept integer
// cells in range and byte strings that hold a whole decimal number, so an
// aggregate that MySQL returns as DECIMAL text (SUM of an integer column)
// binds into an integer field. NULL into a field that is not optional is an
// error. Types of other modules add `ScanCell` overloads in their own
// namespace (found by argument-dependent lookup).
//
// `ScanDest` is a type-erased place that a cell can be scanned into; `Into`
// makes one for any field type with a `ScanCell` overload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orm/quelm/cell.h"
#include "util/error.h"

namespace mallsvc::orm::quelm {

Error ScanCell(const Cell& c, int64_t* out);
Error ScanCell(const Cell& c, int32_t* out);
Error ScanCell(const Cell& c, int16_t* out);
Error ScanCell(const Cell& c, int8_t* out);
Error ScanCell(const Cell& c, uint64_t* out);
Error ScanCell(const Cell& c, uint32_t* out);
Error ScanCell(const Cell& c, uint16_t* out);
Error ScanCell(const Cell& c, uint8_t* out);
Error ScanCell(const Cell& c, double* out);
Error ScanCell(const Cell& c, float* out);
Error ScanCell(const Cell& c, bool* out);
Error ScanCell(const Cell& c, std::string* out);
// Long and long long are distinct types on some platforms; route both to int64.
template <typename T>
requires(std::is_same_v<T, long long> && !std::is_same_v<long long, int64_t>) Error
    ScanCell(const Cell& c, T* out) {
  int64_t v = 0;
  if (Error e = ScanCell(c, &v); e) return e;
  *out = v;
  return Error();
}
template <typename T>
requires(std::is_same_v<T, unsigned long long> &&
         !std::is_same_v<unsigned long long, uint64_t>) Error ScanCell(const Cell& c, T* out) {
  uint64_t v = 0;
  if (Error e = ScanCell(c, &v); e) return e;
  *out = v;
  return Error();
}

// NULL gives an empty optional; any other cell is scanned into the value. On
// an error the optional is left as it was.
template <typename T>
Error ScanCell(const Cell& c, std::optional<T>* out) {
  if (c.is_null()) {
    out->reset();
    return Error();
  }
  T v{};
  if (Error e = ScanCell(c, &v); e) return e;
  *out = std::move(v);
  return Error();
}

// A place that one cell is scanned into.
struct ScanDest {
  void* target = nullptr;
  Error (*scan)(void* target, const Cell& cell) = nullptr;

  Error Scan(const Cell& cell) const { return scan(target, cell); }
};

namespace internal {
template <typename T>
Error ScanErased(void* target, const Cell& cell) {
  return ScanCell(cell, static_cast<T*>(target));
}
inline Error Discard(void*, const Cell&) { return Error(); }
}  // namespace internal

// The place of `field`, for a type with a `ScanCell` overload.
template <typename T>
ScanDest Into(T* field) {
  return ScanDest{field, &internal::ScanErased<T>};
}
// A throw-away place: the cell is read and dropped.
inline ScanDest Discarded() { return ScanDest{nullptr, &internal::Discard}; }

}  // namespace mallsvc::orm::quelm
