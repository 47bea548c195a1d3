// Entry point of the mall service.
//
// Sets the packages up, loads the configuration, wires the components and
// starts the service object. Any fatal start-up error (a Panic here) ends the
// process with its text, a stack trace and exit status 2; a fatal signal or
// std::terminate writes the log's lines and its cause first (util/crash.h).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>

#include "mall/deps/config.h"
#include "mall/deps/deps.h"
#include "mall/deps/init.h"
#include "mall/server/mall_server.h"
#include "util/crash.h"
#include "util/error_util/pprof.h"
#include "util/error.h"
#include "util/fatal.h"
#include "util/log.h"
#include "util/obj_graph/obj_graph.h"

// jemalloc's settings, read as it starts (MALLOC_CONF overrides them): pages
// freed go back to the system within about a second (main starts the threads
// that give them back). Under load the large replies and the calls that make
// them free hundreds of MB a second; with jemalloc's defaults each arena kept
// its freed pages resident for up to ten seconds (bench/slow_readers.sh:
// resident 1.4 times the bytes in use at the peak).
extern "C" {
// NOLINTNEXTLINE: the name jemalloc looks up
__attribute__((used)) const char* malloc_conf = "dirty_decay_ms:1000,muzzy_decay_ms:0";
}

namespace mallsvc {
namespace {

// SIGINT and SIGTERM land in this pipe; only the first one is ever read.
int g_signal_pipe[2] = {-1, -1};

void OnSignal(int sig) {
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  (void)!::write(g_signal_pipe[1], &b, 1);  // a full pipe drops the signal
  errno = saved;
}

void SetSignalHandler(void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// Subscribes to SIGINT and SIGTERM and blocks until the first one arrives.
void WaitForSignal() {
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw Panic("signal pipe failed");
  SetSignalHandler(OnSignal);
  int read_end_flags = ::fcntl(g_signal_pipe[0], F_GETFL);
  ::fcntl(g_signal_pipe[0], F_SETFL, read_end_flags & ~O_NONBLOCK);
  unsigned char b = 0;
  while (::read(g_signal_pipe[0], &b, 1) < 0 && errno == EINTR) {
  }
}

// Descriptors 0-2 that are closed at start get /dev/null, so that no
// descriptor the service opens later lands on them, where a log line or a
// child process would take it for a standard stream.
void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // The lower ones are open: open(2) takes the lowest free descriptor, `fd`.
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      (void)::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
  }
}

int Run() {
  deps::InitPackages();
  std::shared_ptr<const deps::Settings> settings = deps::LoadConfig();
  std::unique_ptr<util::obj_graph::ObjGraph> objs =
      deps::CreateProviderGraph(settings).CreatePopulatedObjectGraph();
  server::MallServerImpl* mall_server = objs->Get<server::MallServerImpl>("Server");

  std::function<void()> stop = mall_server->Start();
  WaitForSignal();
  stop();
  SetSignalHandler(SIG_DFL);
  // The lines logged so far are written, unless the streams take nothing
  // for log::kExitWait. Requests still busy after the shutdown limit end with
  // the process: leave without destroying the components under their feet.
  (void)log::Flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace
}  // namespace mallsvc

int main() {
  mallsvc::OpenClosedStandardDescriptors();
  mallsvc::util::InstallCrashHandlers();
  mallsvc::util::error_util::StartHeapPurgeThreads();
  try {
    return mallsvc::Run();
  } catch (const mallsvc::Panic& p) {
    mallsvc::util::FatalStartup(p.text());
  } catch (const std::exception& e) {
    mallsvc::util::FatalStartup(e.what());
  }
}
