// Stack traces as text, one frame a line, each frame named.
//
//   log::Err("... ; stack: ", util::StackTrace(1));
//   //  0# mallsvc::business::api::APIGetList::Handle(...) at .../api_get_list.cpp:31
//   //  1# mallsvc::rpc::RPCServer::Serve(...) in /srv/mall
//
// A frame gives its function, and its source file and line when the binary
// carries debugging information; else the module it lies in; at least its
// address. Names come from the binaries' symbol tables and debugging
// information, read by a child process (util/frame_namer.h), so that what
// the reading costs, tens of megabytes, does not stay in this process; a
// trace with frames not named before waits for the look-up (the first one
// also for the reading, some 0.1 s). Each frame address's text is kept for
// the life of the process, so a call site that fails again and again costs
// the unwinding and a table look-up per frame. When the look-up fails, the
// frames of that trace are given unnamed.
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
