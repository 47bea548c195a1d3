// Conversion of result cells into record fields.
//
// Every scanner leaves its target unchanged when it fails.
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

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "orm/quelm/cell.h"
#include "util/error.h"

namespace mallsvc::orm::quelm {

namespace internal {
// The general conversions (every cell kind, range checks, error texts).
Error ScanSlow(const Cell& c, int64_t* out);
Error ScanSlow(const Cell& c, int32_t* out);
Error ScanSlow(const Cell& c, int16_t* out);
Error ScanSlow(const Cell& c, int8_t* out);
Error ScanSlow(const Cell& c, uint64_t* out);
Error ScanSlow(const Cell& c, uint32_t* out);
Error ScanSlow(const Cell& c, uint16_t* out);
Error ScanSlow(const Cell& c, uint8_t* out);
Error ScanSlow(const Cell& c, double* out);
Error ScanSlow(const Cell& c, float* out);
Error ScanSlow(const Cell& c, bool* out);
Error ScanSlow(const Cell& c, std::string* out);

// An integer cell that fits T, stored without a call; false to take the slow path.
template <typename T>
inline bool ScanIntFast(const Cell& c, T* out) {
  if (c.kind == Cell::Kind::kInt) {
    if (c.i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (c.i > 0 &&
         static_cast<uint64_t>(c.i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
      return false;
    }
    *out = static_cast<T>(c.i);
    return true;
  }
  if (c.kind == Cell::Kind::kUint) {
    if (c.u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    *out = static_cast<T>(c.u);
    return true;
  }
  return false;
}
}  // namespace internal

// The conversions that need no call and cannot fail: true when `c` was
// stored into `out`; false when the general `ScanCell` must decide (it may
// still succeed, or give the error), with `out` unchanged. Integer fields take
// integer cells in range, double fields double cells, text fields text and
// byte cells, optionals NULL and what their value type takes here.
template <typename T>
inline bool ScanCellFast(const Cell&, T*) {
  return false;
}
template <std::integral T>
requires(!std::is_same_v<T, bool>) inline bool ScanCellFast(const Cell& c, T* out) {
  return internal::ScanIntFast(c, out);
}
inline bool ScanCellFast(const Cell& c, double* out) {
  if (c.kind != Cell::Kind::kDouble) return false;
  *out = c.d;
  return true;
}
inline bool ScanCellFast(const Cell& c, std::string* out) {
  if (c.kind != Cell::Kind::kBytes && c.kind != Cell::Kind::kText) return false;
  out->assign(c.s.data(), c.s.size());
  return true;
}
template <typename T>
inline bool ScanCellFast(const Cell& c, std::optional<T>* out) {
  if (c.is_null()) {
    out->reset();
    return true;
  }
  if (out->has_value()) return ScanCellFast(c, &**out);
  if constexpr (std::is_same_v<T, std::string>) {
    if (c.kind != Cell::Kind::kBytes && c.kind != Cell::Kind::kText) return false;
    out->emplace(c.s.data(), c.s.size());
    return true;
  } else {
    T v{};
    if (!ScanCellFast(c, &v)) return false;
    *out = std::move(v);
    return true;
  }
}

// Integer fields: integer cells in range are stored directly; other cells
// (byte strings of whole numbers, doubles) go through the general conversion.
inline Error ScanCell(const Cell& c, int64_t* out) {
  return ScanCellFast(c, out) ? Error() : internal::ScanSlow(c, out);
}
inline Error ScanCell(const Cell& c, int32_t* out) {
  return ScanCellFast(c, out) ? Error() : internal::ScanSlow(c, out);
}
inline Error ScanCell(const Cell& c, int16_t* out) {
  return ScanCellFast(c, out) ? Error() : internal::ScanSlow(c, out);
}
inline Error ScanCell(const Cell& c, int8_t* out) {
  return ScanCellFast(c, out) ? Error() : internal::ScanSlow(c, out);
}
inline Error ScanCell(const Cell& c, uint64_t* out) {
  return ScanCellFast(c, out) ? Error() : internal::ScanSlow(c, out);
}
inline Error ScanCell(const Cell& c, uint32_t* out) {
  return ScanCellFast(c, out) ? Error() : internal::ScanSlow(c, out);
}
inline Error ScanCell(const Cell& c, uint16_t* out) {
  return ScanCellFast(c, out) ? Error() : internal::ScanSlow(c, out);
}
inline Error ScanCell(const Cell& c, uint8_t* out) {
  return ScanCellFast(c, out) ? Error() : internal::ScanSlow(c, out);
}
inline Error ScanCell(const Cell& c, double* out) {
  return ScanCellFast(c, out) ? Error() : internal::ScanSlow(c, out);
}
inline Error ScanCell(const Cell& c, float* out) { return internal::ScanSlow(c, out); }
inline Error ScanCell(const Cell& c, bool* out) { return internal::ScanSlow(c, out); }
inline Error ScanCell(const Cell& c, std::string* out) {
  return ScanCellFast(c, out) ? Error() : internal::ScanSlow(c, out);
}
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
  // Every scanner leaves its target unchanged on an error.
  if (out->has_value()) return ScanCell(c, &**out);
  if (Error e = ScanCell(c, &out->emplace()); e) {
    out->reset();
    return e;
  }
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
