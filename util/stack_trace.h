// Stack traces as text, one frame a line, each frame named by its function.
//
//   log::Err("... ; stack: ", util::StackTrace(1));
//   //  0# mallsvc::business::api::APIGetList::Handle(...)+0x1c4 in /srv/mall (0x4a3f21)
//   //  1# __libc_start_call_main+0x7f in /lib/x86_64-linux-gnu/libc.so.6 (0x271c9)
//
// A frame gives its function and the offset in it, the module it lies in,
// and in parentheses its address in that module, which addr2line takes to
// give the source file and line (with the functions inlined there):
//
//   addr2line -f -C -i -e /srv/mall 0x4a3f21
//
// Both are of the call (the return address less one). A frame without a
// function (a function that no symbol table holds) gives its module and
// address only; one outside every module, its bare address.
//
// Functions of the executable come from its symbol table (.symtab), read
// from the file at each look-up in small pieces (a few milliseconds; nothing
// of it stays in memory); those of shared libraries from their exported
// symbols (dladdr). A stripped executable names no function of its own. Each
// frame address's text is kept for the life of the process, so a call site
// that fails again and again costs the unwinding and a table look-up per
// frame.
#pragma once

#include <string>

namespace mallsvc::util {

// The current thread's stack, one frame per line (" N# text\n"), skipping
// `skip` frames above the caller. Never fails; safe from any thread.
std::string StackTrace(int skip = 0);

namespace internal {
// Off: frames as their address and module only, without a symbol look-up
// (what benchmarks compare the named frames with). On by default.
void SetStackTraceNames(bool on);
}  // namespace internal

}  // namespace mallsvc::util
