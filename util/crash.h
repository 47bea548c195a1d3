// What a crash leaves in the log. On a fatal signal (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT) and at std::terminate, the handlers write what the log's
// queues hold and then one FATAL line naming the signal ("fatal signal
// SIGSEGV (segmentation fault) at address 0x0") or the exception that escaped
// ("terminate: uncaught exception std::runtime_error: <what()>"), then the
// crashing thread's frames, from the interrupted instruction (or
// std::terminate's caller) outwards, one a line (util/stack_trace_frames.h):
//
//    0# epoll_wait+0x56 in /usr/lib/x86_64-linux-gnu/libc.so.6 (0x108f36)
//    1# _ZN7mallsvc8platform5httpd10ServerImpl11ReactorLoopEv+0xb7 in /srv/mall (0x2c4c87)
//
// all through log::WriteLastSignalSafe (no lock, no allocation, each wait
// bounded: the frames within the FATAL line's time), then take the default
// action: the signal again with its default disposition, so that the exit
// status is the signal's and a core is dumped where that is enabled
// (std::terminate ends in SIGABRT). The frames are made once the FATAL line is
// written: a fault while they are made ends the process at once. When threads
// crash at once, the first writes and the others wait for it. A fault on a
// log writer's thread is handled as any other; a fatal signal sent to a
// writer in its write is handled once the write is through
// (log::DeferSignalInWriter), so that no line is written twice.
//
//   int main() {
//     util::InstallCrashHandlers();
//     ...
//   }
//
// The handlers run on an alternate signal stack where the thread has one, so
// that a stack overflow is reported too: InstallCrashHandlers gives the
// calling thread one, ArmThreadForCrash any other thread.
#pragma once

namespace mallsvc::util {

// Installs the handlers for the process, and the calling thread's alternate
// signal stack.
void InstallCrashHandlers();

// Gives the calling thread an alternate signal stack, once (freed when the
// thread ends).
void ArmThreadForCrash();

}  // namespace mallsvc::util
