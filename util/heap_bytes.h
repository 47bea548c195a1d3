// The heap bytes that values hold, as the allocator hands them out: a count
// never below what the memory really costs, for bounds on memory that must
// hold (the calls' memo of reads, util/call_memo.h).
//
// `HeapBytes(n)` is what a request of n bytes takes: the larger of the sizes
// the allocators that the service runs with give (the C library's chunks,
// jemalloc's size classes). `CopyHeapBytes(v)` is what a copy of `v` holds on
// the heap beyond sizeof(v), a copy's texts and vectors holding exactly their
// size: for texts, optionals, pairs, vectors and maps of them, and plain
// values.
//
//   size_t kept = HeapBytes(sizeof(Fields) + kSharedBlock) + CopyHeapBytes(fields);
#pragma once

#include <bit>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace mallsvc::util {

// What a request of `n` bytes takes from the allocator (0 for none).
constexpr size_t HeapBytes(size_t n) {
  if (n == 0) return 0;
  // The C library: chunks in steps of 16 with an 8-byte header, 24 usable at least.
  const size_t chunks = n <= 24 ? 24 : ((n + 8 + 15) & ~size_t{15}) - 8;
  // jemalloc: 8, 16, then four classes per doubling (16 apart up to 128).
  size_t classes = n <= 8 ? 8 : 16;
  if (n > 16) {
    const size_t floor = std::bit_floor(n - 1);  // n is in (floor, 2 * floor]
    const size_t step = floor / 4 < 16 ? 16 : floor / 4;
    classes = (n + step - 1) / step * step;
  }
  return chunks > classes ? chunks : classes;
}

// The control block that std::make_shared puts beside its object.
inline constexpr size_t kSharedBlock = 2 * sizeof(void*);

// What a text's buffer of `capacity` characters takes (nothing while the
// characters fit in the string itself).
constexpr size_t TextHeapBytes(size_t capacity) {
  constexpr size_t kInline = 15;  // characters a string holds without the heap
  return capacity <= kInline ? 0 : HeapBytes(capacity + 1);
}

inline size_t CopyHeapBytes(const std::string& s);
template <typename T>
size_t CopyHeapBytes(const std::optional<T>& v);
template <typename A, typename B>
size_t CopyHeapBytes(const std::pair<A, B>& v);
template <typename T>
size_t CopyHeapBytes(const std::vector<T>& v);
template <typename K, typename V, typename C>
size_t CopyHeapBytes(const std::map<K, V, C>& m);
template <typename T>
requires std::is_trivially_copyable_v<T> size_t CopyHeapBytes(const T&) { return 0; }

inline size_t CopyHeapBytes(const std::string& s) { return TextHeapBytes(s.size()); }
template <typename T>
size_t CopyHeapBytes(const std::optional<T>& v) {
  return v ? CopyHeapBytes(*v) : 0;
}
template <typename A, typename B>
size_t CopyHeapBytes(const std::pair<A, B>& v) {
  return CopyHeapBytes(v.first) + CopyHeapBytes(v.second);
}
template <typename T>
size_t CopyHeapBytes(const std::vector<T>& v) {
  size_t n = HeapBytes(v.size() * sizeof(T));
  for (const T& e : v) n += CopyHeapBytes(e);
  return n;
}
template <typename K, typename V, typename C>
size_t CopyHeapBytes(const std::map<K, V, C>& m) {
  // A tree node: its colour and three links before the value.
  constexpr size_t kNode = 4 * sizeof(void*) + sizeof(typename std::map<K, V, C>::value_type);
  size_t n = 0;
  for (const auto& e : m) n += HeapBytes(kNode) + CopyHeapBytes(e);
  return n;
}

}  // namespace mallsvc::util
