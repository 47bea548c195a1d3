// Stack traces as text, one frame a line, each frame named by its function.
//
//   log::Err("... ; stack: ", util::StackTrace(1));
//   //  0# mallsvc::business::api::APIGetList::Handle(...)+0x1c4 in /srv/mall (0x4a3f21)
//   //  1# std::_Function_handler<...>::_M_invoke(...)+0xb in mall (0x48c4db)
//   //  2# __libc_start_call_main+0x7f in /lib/x86_64-linux-gnu/libc.so.6 (0x271c9)
//
// The frames and their lines are those of a crash (util/stack_trace_frames.h:
// the function and the offset in it, the module, and the address there that
// `addr2line -f -C -i -e <module> <address>` takes), but for the functions'
// names, here demangled: one longer than kMaxFunctionNameBytes is written
// with its parameters and template arguments as "(...)" and "<...>"
// ("std::_Function_handler<...>::_M_invoke(...)") and, if still longer, its
// start cut ("...::Test::TestBody()"), its offset kept. A trace stays a few
// KB: its first kMaxStackFrames frames (the innermost), then " ... and N more
// frames".
//
// Naming the frames reads the modules' symbol tables from their files at each
// look-up, in small pieces (a few milliseconds; nothing of them stays in
// memory). Each trace's text is kept for the life of the process (up to 1,024
// of them), so a call site that fails again and again costs the unwinding
// and a look-up in that table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/stack_trace_frames.h"

namespace mallsvc::util {

// The frames that a trace writes, and the most bytes of a function's name.
inline constexpr size_t kMaxStackFrames = internal::kMaxStackFrames;
inline constexpr size_t kMaxFunctionNameBytes = 80;

// The current thread's stack, one frame per line (" N# text\n"), skipping
// `skip` frames above the caller, its frames past kMaxStackFrames counted in
// a last line. Never fails; safe from any thread.
std::string StackTrace(int skip = 0);

namespace internal {
// Off: frames as their module and address only ("??"), without a symbol
// look-up (what benchmarks compare the named frames with). On by default.
void SetStackTraceNames(bool on);
// A demangled function name as a frame writes it (shortened past
// kMaxFunctionNameBytes).
std::string ShortenedName(std::string_view name);
}  // namespace internal

}  // namespace mallsvc::util
