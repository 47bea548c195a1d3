#include "util/crash.h"

#include <cxxabi.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <typeinfo>

#include "util/log.h"
#include "util/stack_trace_frames.h"

namespace mallsvc::util {
namespace {

struct FatalSignal {
  int number;
  const char* name;  // as the FATAL line names it
};
constexpr FatalSignal kFatalSignals[] = {{SIGSEGV, "SIGSEGV (segmentation fault)"},
                                         {SIGBUS, "SIGBUS (bus error)"},
                                         {SIGFPE, "SIGFPE (arithmetic exception)"},
                                         {SIGILL, "SIGILL (illegal instruction)"},
                                         {SIGABRT, "SIGABRT (abort)"}};

// A FATAL line's message: what does not fit is left out.
class Message : public internal::FixedText {
 public:
  Message() : FixedText(text_, sizeof text_) {}

 private:
  char text_[2048];
};

// Writes `message` as the process's last FATAL line, standard error's queue
// first.
void WriteFatal(std::string_view message) {
  // A stream whose reader is gone fails the write instead of ending the
  // process with SIGPIPE.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)sigaction(SIGPIPE, &ignore, nullptr);
  char line[PIPE_BUF];
  const size_t n = log::FormatLineSignalSafe(log::Level::kFatal, message, line, sizeof line);
  log::WriteLastSignalSafe(2, std::string_view(line, n));
}

// Writes the calling thread's frames from the one whose instruction pointer
// is `from`, after the FATAL line and within its time. Only the first thread
// to crash writes them (the room is static); a fault while they are made
// ends the process at once, the FATAL line written.
void WriteFrames(uintptr_t from) {
  static std::atomic<bool> taken{false};
  if (taken.exchange(true)) return;
  static internal::StackFrames frames;
  static char text[internal::kFramesRoom];
  internal::Unwind(from, 0, frames);
  const size_t n = internal::FormatFrames(frames, internal::FrameRoom::kCrash,
                                          internal::WriteMangledName, text, sizeof text);
  if (n > 0) log::WriteLastSignalSafe(2, std::string_view(text, n));
}

// The instruction that a signal interrupted, from the handler's context.
uintptr_t InterruptedInstruction(const void* context) {
  if (context == nullptr) return 0;
  const auto& machine = static_cast<const ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  return static_cast<uintptr_t>(machine.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(machine.pc);
#else
#error "the interrupted instruction of this architecture's ucontext_t"
#endif
}

void SetDefault(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  (void)sigaction(sig, &dfl, nullptr);
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  // Sent (not a fault) to a log writer in its write: it comes again after.
  if (info != nullptr && info->si_code <= 0 && sig != SIGABRT && log::DeferSignalInWriter(sig)) {
    return;
  }
  Message message;
  message.Add("fatal signal ");
  for (const FatalSignal& s : kFatalSignals) {
    if (s.number == sig) message.Add(s.name);
  }
  // A fault the kernel found (not one sent by kill or raise) has its address.
  if (sig != SIGABRT && info != nullptr && info->si_code > 0) {
    message.Add(" at address ");
    message.AddHex(reinterpret_cast<uintptr_t>(info->si_addr));
  }
  WriteFatal(message.view());
  WriteFrames(InterruptedInstruction(context));
  // Blocked while this handler runs, the signal comes again once it returns,
  // now with its default action: the process ends by it (a fault that returns
  // to its instruction faults again), dumping a core where that is enabled.
  SetDefault(sig);
  (void)raise(sig);
}

[[noreturn]] void OnTerminate() {
  Message message;
  message.Add("terminate: ");
  if (std::exception_ptr escaped = std::current_exception()) {
    message.Add("uncaught exception");
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
      int status = -1;
      char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
      message.Add(" ");
      message.Add(status == 0 && name != nullptr ? name : type->name());
      std::free(name);
    }
    try {
      std::rethrow_exception(escaped);
    } catch (const std::exception& e) {
      const char* what = e.what();
      message.Add(": ");
      if (what != nullptr) message.Add(std::string_view(what, ::strnlen(what, 1024)));
    } catch (...) {
      // Not a std::exception: its type is all there is.
    }
  } else {
    message.Add("called without an active exception");
  }
  WriteFatal(message.view());
  // From the caller (std::terminate's), without this function.
  WriteFrames(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
  SetDefault(SIGABRT);
  std::abort();
}

// A thread's alternate signal stack, with a guard page below it.
class AltStack {
 public:
  AltStack() {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    size_ = std::max<size_t>(64 * 1024, static_cast<size_t>(::sysconf(_SC_SIGSTKSZ)));
    size_ = (size_ + page - 1) / page * page;
    void* mem = ::mmap(nullptr, size_ + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (mem == MAP_FAILED) return;
    mem_ = static_cast<char*>(mem);
    (void)::mprotect(mem_, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = mem_ + page;
    stack.ss_size = size_;
    if (::sigaltstack(&stack, nullptr) != 0) {
      ::munmap(mem_, size_ + page);
      mem_ = nullptr;
    }
    page_ = page;
  }
  ~AltStack() {
    if (mem_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    (void)::sigaltstack(&off, nullptr);
    ::munmap(mem_, size_ + page_);
  }
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;

 private:
  char* mem_ = nullptr;
  size_t size_ = 0;
  size_t page_ = 0;
};

}  // namespace

void ArmThreadForCrash() { thread_local AltStack stack; }

void InstallCrashHandlers() {
  ArmThreadForCrash();
  internal::PrepareFrames();
  struct sigaction sa {};
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // A fault inside the handler ends the process at once.
  sigemptyset(&sa.sa_mask);
  for (const FatalSignal& s : kFatalSignals) sigaddset(&sa.sa_mask, s.number);
  for (const FatalSignal& s : kFatalSignals) (void)sigaction(s.number, &sa, nullptr);
  std::set_terminate(OnTerminate);
}

}  // namespace mallsvc::util
