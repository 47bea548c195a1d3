// Runs the built `mall` binary for end-to-end tests: a fresh working
// directory with a generated mall.toml, a free loopback port (FreePort), captured
// standard output and error (or pipes that nobody reads), signals and the
// exit status.
//
//   testenv::MallProcess mall;  // default configuration on a free port
//   ASSERT_TRUE(mall.WaitReady());
//   auto r = testenv::Get(mall.addr(), "/x");
//   mall.Signal(SIGTERM);
//   EXPECT_EQ(mall.WaitExit(), 0);
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "testing/full_pipe.h"
#include "testing/http_client.h"
#include "testing/mall_toml.h"
#include "testing/ports.h"

namespace mallsvc::testenv {

// The `mall` binary: $MALL_BINARY, else "mall" beside the running test binary.
inline std::string MallBinary() {
  if (const char* env = std::getenv("MALL_BINARY"); env && *env) {
    return std::filesystem::absolute(env).string();
  }
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "mall").string();
}

// The test configuration (MallToml) listening on `addr` with log level
// `level`.
inline std::string DefaultToml(const std::string& addr, const std::string& level = "debug") {
  return MallToml({{"addr", addr}, {"level", level}});
}

class MallProcess {
 public:
  // Where the process's standard output and error go.
  enum class Streams {
    kFiles,  // files that Stdout() and Stderr() read
    // Pipes of one page, full from the start, that nobody reads: every byte
    // written waits (Stdout() and Stderr() give "").
    kUnreadPipes,
    // Standard output into such a pipe, standard error into the file.
    kUnreadStdout,
    // Standard input and output closed, standard error into the file.
    kClosedInputAndOutput,
  };

  // Starts the binary with DefaultToml on a free port.
  MallProcess() : MallProcess(std::string()) {}
  // Starts the binary with `toml` (empty: DefaultToml) listening on `addr`
  // (empty: a free loopback port), which addr() gives.
  explicit MallProcess(std::string toml, std::string addr = "", Streams streams = Streams::kFiles) {
    addr_ = addr.empty() ? "127.0.0.1:" + std::to_string(FreePort()) : std::move(addr);
    if (toml.empty()) toml = DefaultToml(addr_);
    char tmpl[] = "/tmp/mall_e2e_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::ofstream(dir_ + "/mall.toml") << toml;
    std::filesystem::permissions(dir_ + "/mall.toml", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
    std::string binary = MallBinary();
    std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
    // The streams that go into unread pipes: both, standard output or none.
    const int unread = streams == Streams::kUnreadPipes    ? 2
                       : streams == Streams::kUnreadStdout ? 1
                                                           : 0;
    for (int i = 0; i < unread; ++i) unread_[i].emplace();
    auto write_fd = [](const std::optional<FullPipe>& p) { return p ? p->write_fd() : -1; };
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      int o = write_fd(unread_[0]), e = write_fd(unread_[1]);
      if (streams != Streams::kUnreadPipes) {
        e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      }
      if (streams == Streams::kFiles) {
        o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      }
      ::dup2(e, 2);
      if (streams == Streams::kClosedInputAndOutput) {
        ::close(0);
        ::close(1);
      } else {
        ::dup2(o, 1);
      }
      ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~MallProcess() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  MallProcess(const MallProcess&) = delete;
  MallProcess& operator=(const MallProcess&) = delete;

  const std::string& addr() const { return addr_; }
  pid_t pid() const { return pid_; }

  // Waits until the listener accepts connections and the process handles
  // SIGINT and SIGTERM (false after 20 s or exit).
  bool WaitReady() {
    for (int i = 0; i < 2000; ++i) {
      if (testenv::Client(addr_).connected() && CatchesStopSignals()) return true;
      if (Exited()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // True once the process has its own handlers for SIGINT and SIGTERM (until
  // then those signals end it at once).
  bool CatchesStopSignals() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      unsigned long long want = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
      return (mask & want) == want;
    }
    return false;
  }

  void Signal(int sig) { ::kill(pid_, sig); }

  // Waits for the exit; gives the exit status, or 128 + the signal number.
  int WaitExit() {
    if (status_ >= 0) return status_;
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
  }

  // True once the process has ended (does not block).
  bool Exited() {
    if (status_ >= 0) return true;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  }

  std::string Stdout() const { return ReadAll(dir_ + "/stdout"); }
  std::string Stderr() const { return ReadAll(dir_ + "/stderr"); }

  // Waits until standard output (or error) holds `text` (false after 20 s).
  bool WaitForOutput(const std::string& text, bool in_stderr = false) const {
    for (int i = 0; i < 2000; ++i) {
      if ((in_stderr ? Stderr() : Stdout()).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string addr_;
  std::string dir_;
  pid_t pid_ = -1;
  int status_ = -1;
  std::optional<FullPipe> unread_[2];  // standard output's and error's, held open, never read
};

}  // namespace mallsvc::testenv
