#include "util/crash.h"

#include <cxxabi.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <typeinfo>

#include "util/log.h"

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

// A message built in fixed room (signal-safe): what does not fit is left out.
class Message {
 public:
  void Add(std::string_view s) {
    const size_t k = std::min(s.size(), sizeof text_ - n_);
    std::memcpy(text_ + n_, s.data(), k);
    n_ += k;
  }
  void AddHex(uintptr_t v) {
    char digits[2 * sizeof v];
    size_t i = sizeof digits;
    do {
      digits[--i] = "0123456789abcdef"[v % 16];
      v /= 16;
    } while (v != 0);
    Add("0x");
    Add(std::string_view(digits + i, sizeof digits - i));
  }
  std::string_view view() const { return {text_, n_}; }

 private:
  char text_[2048];
  size_t n_ = 0;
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

void SetDefault(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  (void)sigaction(sig, &dfl, nullptr);
}

void OnFatalSignal(int sig, siginfo_t* info, void* /*context*/) {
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
