// One cell of a result row, as an executor delivers it.
//
// MySQL results arrive as integers (signed or unsigned, by the column's
// flags), doubles, or text (every other column type, DECIMAL included, in the
// server's text form); NULL is its own kind. Text and boolean cells exist for
// executors of other kinds and for tests. A cell's text is a view into the
// result set that holds it and is valid as long as that result set is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mallsvc::orm::quelm {

struct Cell {
  enum class Kind {
    kNull,
    kInt,     // signed 64-bit integer
    kUint,    // unsigned 64-bit integer
    kDouble,  // 64-bit float
    kBool,
    kBytes,  // a byte string: how MySQL delivers text, DECIMAL, dates and blobs
    kText,   // a text value (never from MySQL)
  };

  Kind kind = Kind::kNull;
  union {
    int64_t i = 0;  // kInt
    uint64_t u;     // kUint
    double d;       // kDouble
    bool b;         // kBool
  };
  std::string_view s;  // kBytes, kText

  static Cell Null() { return Cell{}; }
  static Cell Int(int64_t v) {
    Cell c;
    c.kind = Kind::kInt;
    c.i = v;
    return c;
  }
  static Cell Uint(uint64_t v) {
    Cell c;
    c.kind = Kind::kUint;
    c.u = v;
    return c;
  }
  static Cell Double(double v) {
    Cell c;
    c.kind = Kind::kDouble;
    c.d = v;
    return c;
  }
  static Cell Bool(bool v) {
    Cell c;
    c.kind = Kind::kBool;
    c.b = v;
    return c;
  }
  static Cell Bytes(std::string_view v) {
    Cell c;
    c.kind = Kind::kBytes;
    c.s = v;
    return c;
  }
  static Cell Text(std::string_view v) {
    Cell c;
    c.kind = Kind::kText;
    c.s = v;
    return c;
  }

  bool is_null() const { return kind == Kind::kNull; }
  // The cell written as a typed literal, for error texts: int64(5), uint64(0x5),
  // 2.5, true, []byte("ab"), "ab", <nil>.
  std::string Literal() const;
};

}  // namespace mallsvc::orm::quelm
