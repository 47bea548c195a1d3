// Stack traces as text, one frame a line, each frame named by its function.
//
//   log::Err("... ; stack: ", util::StackTrace(1));
//   //  0# mallsvc::business::api::APIGetList::Handle(...)+0x1c4 in /srv/mall (0x4a3f21)
//   //  1# std::_Function_handler<...>::_M_invoke(...)+0xb in mall (0x48c4db)
//   //  2# __libc_start_call_main+0x7f in /lib/x86_64-linux-gnu/libc.so.6 (0x271c9)
//
// A frame gives its function and the offset in it, the module it lies in
// (its path at the module's first frame, its file name at the next ones,
// unless another module of the trace has that name too), and in parentheses
// its address in that module, which addr2line takes to give the source file
// and line (with the functions inlined there) and the function's whole name:
//
//   addr2line -f -C -i -e /srv/mall 0x4a3f21
//
// Both are of the call (the return address less one). A frame without a
// function (a function that no symbol table holds) gives its module and
// address only; one outside every module, its bare address.
//
// A trace stays a few KB: it writes the first kMaxStackFrames frames (the
// innermost) and then " ... and N more frames"; a function's name longer
// than kMaxFunctionNameBytes is written with its parameters and template
// arguments as "(...)" and "<...>" ("std::_Function_handler<...>::_M_invoke(...)")
// and, if still longer, its start cut ("...::Test::TestBody()"), its offset kept.
//
// Functions of the executable come from its symbol table (.symtab), read
// from the file at each look-up in small pieces (a few milliseconds; nothing
// of it stays in memory); those of shared libraries from their exported
// symbols (dladdr). A stripped executable names no function of its own. Each
// frame address's text is kept for the life of the process, so a call site
// that fails again and again costs the unwinding and a table look-up per
// frame.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mallsvc::util {

// The frames that a trace writes, and the most bytes of a function's name.
inline constexpr size_t kMaxStackFrames = 24;
inline constexpr size_t kMaxFunctionNameBytes = 80;

// The current thread's stack, one frame per line (" N# text\n"), skipping
// `skip` frames above the caller, its frames past kMaxStackFrames counted in
// a last line. Never fails; safe from any thread.
std::string StackTrace(int skip = 0);

namespace internal {
// Off: frames as their address and module only, without a symbol look-up
// (what benchmarks compare the named frames with). On by default.
void SetStackTraceNames(bool on);
// A demangled function name as a frame writes it (shortened past
// kMaxFunctionNameBytes).
std::string ShortenedName(std::string_view name);
}  // namespace internal

}  // namespace mallsvc::util
