// The frames of the calling thread's stack as text, one a line, read in a way
// that is safe in a signal handler: no lock, no allocation, fixed room. The
// stack traces of log lines (util/stack_trace.h) and a crash's frames
// (util/crash.h) are both made by it:
//
//    0# mallsvc::business::api::APIGetBuying::Handle(...)+0x1c4 in /srv/mall (0x4a3f21)
//    1# std::_Function_handler<...>::_M_invoke(...)+0xb in mall (0x48c4db)
//    2# __libc_start_call_main+0x7f in /lib/x86_64-linux-gnu/libc.so.6 (0x271c9)
//    3# ?? in libc.so.6 (0x27285)
//    ... and 12 more frames
//
// A frame gives its function and the offset in it, the module it lies in (its
// path at the module's first frame, its file name at the next ones, unless
// another module of the frames has that name too), and in parentheses its
// address in that module, which `addr2line -f -C -i -e <module> <address>`
// turns into source file and line (with the functions inlined there) and the
// function's whole name. A signal's interrupted instruction is given as it is,
// any other frame by its call (the return address less one). A frame without
// a function (no symbol table holds it) gives "??"; one outside every
// file-backed module, its bare address. At most kMaxStackFrames frames are
// written, those further counted up to kMaxFramesCounted (" ... and more
// than 1000 more frames": a runaway recursion's).
//
// The frames come from the unwinder (_Unwind_Backtrace: the modules' unwind
// tables, found without a lock; no frame pointer needed), the modules from
// /proc/self/maps (so that a library loaded after the start is found too, and
// no loader lock is taken), a module's load base from its ELF header in
// memory, the functions from the module's symbol table (.symtab, else
// .dynsym), read from its file in pieces; a file whose inode is not the
// mapped one's gives no names. PrepareFrames keeps /proc/self/maps and the
// executable open, so that a process without a free descriptor still gets
// its frames' modules and offsets, and the executable's names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mallsvc::util::internal {

inline constexpr size_t kMaxStackFrames = 24;
// Frames walked past kMaxStackFrames to count them. Each costs unwinding, in
// a crash within the FATAL line's time: a recursion's thousands, under a
// sanitizer on a busy machine, took longer than that.
inline constexpr uint64_t kMaxFramesCounted = 1000;
// The longest frame line, and room for every line FormatFrames writes.
inline constexpr size_t kMaxFrameLine = 512;
inline constexpr size_t kFramesRoom = (kMaxStackFrames + 1) * kMaxFrameLine;

// Text built in fixed room: what does not fit is left out.
class FixedText {
 public:
  FixedText(char* out, size_t size) : out_(out), size_(size) {}
  void Add(std::string_view s);
  void AddHex(uintptr_t v);  // "0x1c4"
  void AddDecimal(uint64_t v);
  std::string_view view() const { return {out_, n_}; }
  size_t size() const { return n_; }

 private:
  char* out_;
  size_t size_;
  size_t n_ = 0;
};

// A thread's frames: each one's instruction (see above), innermost first.
struct StackFrames {
  uintptr_t pcs[kMaxStackFrames];
  size_t count = 0;
  uint64_t more = 0;  // frames past them; above kMaxFramesCounted: more than that
};

// The calling thread's frames from the one whose instruction pointer is
// `from` (a signal's interrupted instruction, or a return address) outwards,
// the `skip` frames after it left out; the frames above it (the caller's own,
// a signal handler's) are not there. When no frame has it (the unwinder could
// not pass a signal's frame), `from` alone.
void Unwind(uintptr_t from, size_t skip, StackFrames& frames);

// Writes a function's name as its symbol table spells it (`mangled`, its end
// left out when `cut`) into `out`.
using NameWriter = void (*)(std::string_view mangled, bool cut, FixedText& out);
// The name as it is, its first 200 bytes and "..." when longer.
void WriteMangledName(std::string_view mangled, bool cut, FixedText& out);

// The fixed room FormatFrames reads in: a crash's (one caller at a time), and
// the traces' (one at a time, under the caller's lock).
enum class FrameRoom { kCrash, kTrace };

// Writes the lines of `frames` into `out[0, size)`, whole lines only, each
// function named by `name` (null: none looked up, "??"). Gives the length;
// `*complete` (when given) false when a module's file could not be opened.
size_t FormatFrames(const StackFrames& frames, FrameRoom room, NameWriter name, char* out,
                    size_t size, bool* complete = nullptr);

// Readies the unwinder, whose first use may allocate or take a lock, and
// opens /proc/self/maps and the executable for FormatFrames. Called by
// InstallCrashHandlers.
void PrepareFrames();

}  // namespace mallsvc::util::internal
