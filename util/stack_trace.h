// Stack traces as text, one frame a line, each frame named.
//
//   log::Err("... ; stack: ", util::StackTrace(1));
//   //  0# mallsvc::business::api::APIGetList::Handle(...) at .../api_get_list.cpp:31
//   //  1# mallsvc::rpc::RPCServer::Serve(...) in /srv/mall
//
// A frame gives its function, and its source file and line when the binary
// carries debugging information; else the module it lies in; at least its
// address. Names come from the binaries' symbol tables and debugging
// information, which a child process (forked for a trace that holds frames
// not named before, one at a time) reads, looks the frames up in and ends
// with: that reading costs tens of megabytes, which leave with the child, and
// some 0.1 s, which the trace waits. Each frame address's text is kept for
// the life of the process, so a call site that fails again and again costs
// the unwinding and a table look-up per frame. When no child can be made
// (or it fails, or takes 10 s), the frames of that trace are given unnamed.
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
