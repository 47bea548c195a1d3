// The frames of a crashing thread as text, made in a signal handler: no lock,
// no allocation, fixed room, one caller at a time.
//
//    0# epoll_wait+0x56 in /usr/lib/x86_64-linux-gnu/libc.so.6 (0x108f36)
//    1# _ZN7mallsvc8platform5httpd10ServerImpl11ReactorLoopEv+0xb7 in /srv/mall (0x2c4c87)
//    2# ?? in /usr/lib/x86_64-linux-gnu/libstdc++.so.6.0.30 (0xd44a2)
//
// Each frame gives its function (mangled: `c++filt` reads it) and the offset
// in it, the module it lies in, and in parentheses its address in that
// module, which `addr2line -f -C -i -e <module> <address>` turns into source
// file and line. The first frame's address is the instruction that was
// interrupted, the others' that of their call (the return address less one).
// A frame without a function gives "??"; one outside every file-backed
// module, its bare address. At most kMaxCrashFrames frames are written, those
// further counted ("... 412 more frames"), up to kMaxCrashFramesCounted: a
// deeper stack, as a runaway recursion leaves, is "... more than 1000 more
// frames".
//
// The frames come from the unwinder (_Unwind_Backtrace: the modules' unwind
// tables, found without a lock; no frame pointer needed), the modules from
// /proc/self/maps (read into fixed room, so that a library loaded after the
// start is found too, and no loader lock is taken), a module's load base from
// its ELF header in memory, the functions from the module's symbol table (.symtab, else
// .dynsym), read from its file in pieces (the executable's through
// /proc/self/exe; another file whose inode is not the mapped one's gives no
// names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mallsvc::util::internal {

inline constexpr size_t kMaxCrashFrames = 24;
// Frames walked past kMaxCrashFrames to count them. Each costs unwinding, in
// the FATAL line's time: a recursion's thousands, under a sanitizer on a busy
// machine, took longer than that, and the frames were lost.
inline constexpr uint64_t kMaxCrashFramesCounted = 1000;
// The longest frame line, and room for every line FormatCrashFrames writes.
inline constexpr size_t kMaxCrashFrameLine = 512;
inline constexpr size_t kCrashFramesRoom = (kMaxCrashFrames + 1) * kMaxCrashFrameLine;

// Text built in fixed room: what does not fit is left out.
class FixedText {
 public:
  FixedText(char* out, size_t size) : out_(out), size_(size) {}
  void Add(std::string_view s);
  void AddHex(uintptr_t v);  // "0x1c4"
  void AddDecimal(uint64_t v);
  std::string_view view() const { return {out_, n_}; }
  size_t size() const { return n_; }
  bool full() const { return n_ == size_; }

 private:
  char* out_;
  size_t size_;
  size_t n_ = 0;
};

// Readies the unwinder, whose first use may allocate or take a lock. Called
// by InstallCrashHandlers.
void PrepareCrashFrames();

// Writes the calling thread's frames into `out[0, size)`, one whole line
// each, from the frame whose instruction pointer is `from` (a signal's
// interrupted instruction, or a return address) outwards; the frames above it
// (the caller's own, a signal handler's) are left out; when no frame has it
// (the unwinder could not pass a signal's frame), `from` alone. Gives the
// length. Not reentrant (its room is static).
size_t FormatCrashFrames(uintptr_t from, char* out, size_t size);

}  // namespace mallsvc::util::internal
