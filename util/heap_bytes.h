// The heap bytes that values hold, for bounds on memory that must hold (the
// calls' memo of reads, util/call_memo.h).
//
// What the figures count: the usable bytes of heap blocks, as
// malloc_usable_size gives them, the larger of the two allocators that the
// service runs with (the C library's in tests, jemalloc in the service).
// `HeapBytes(n)` is the usable size of the block that a request of n bytes
// gets: a C library chunk (24 bytes at least, then steps of 16; from 128 KiB
// on, possibly a block mapped on its own in whole 4 KiB pages) or a jemalloc
// size class (8, 16, then four classes per doubling, 16 apart up to 128).
// `CopyHeapBytes(v)` sums the blocks that a copy of `v` allocates beyond
// sizeof(v) itself, a copy's texts and vectors holding exactly their size
// (whatever capacity `v`'s own have): for texts (nothing while they fit in
// the string itself: 15 characters), optionals, pairs, vectors and maps of
// them, and plain values; other types do not compile.
//
// What they leave out: what an allocator spends beside the blocks it hands
// out (the C library's 8-byte header before each chunk, 16 before a mapped
// block; jemalloc's slab and extent records and its threads' caches), memory
// freed and kept by the allocator or lost between blocks, and whether the
// pages are resident. They hold for a 64-bit build with libstdc++'s layouts.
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

// The usable bytes of the block that a request of `n` bytes gets from the
// allocator (0 for none).
constexpr size_t HeapBytes(size_t n) {
  if (n == 0) return 0;
  // The C library: chunks in steps of 16 with an 8-byte header, 24 usable at
  // least; a chunk past the threshold (128 KiB at least) may be mapped on its
  // own, in whole pages with a 16-byte header.
  constexpr size_t kMapThreshold = size_t{128} << 10;
  constexpr size_t kPage = 4096;
  const size_t chunk = (n + 8 + 15) & ~size_t{15};
  size_t chunks = n <= 24 ? 24 : chunk - 8;
  if (chunk >= kMapThreshold) chunks = ((chunk + 8 + kPage - 1) & ~(kPage - 1)) - 16;
  // jemalloc: 8, 16, then four classes per doubling (16 apart up to 128).
  size_t classes = n <= 8 ? 8 : 16;
  if (n > 16) {
    const size_t floor = std::bit_floor(n - 1);  // n is in (floor, 2 * floor]
    const size_t step = floor / 4 < 16 ? 16 : floor / 4;
    classes = (n + step - 1) / step * step;
  }
  return chunks > classes ? chunks : classes;
}

// The block of one node of the std::map `Map`: its colour and three links
// before the value.
template <typename Map>
constexpr size_t MapNodeBytes() {
  return HeapBytes(4 * sizeof(void*) + sizeof(typename Map::value_type));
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
  size_t n = 0;
  for (const auto& e : m) n += MapNodeBytes<std::map<K, V, C>>() + CopyHeapBytes(e);
  return n;
}

}  // namespace mallsvc::util
