// A pipe of one page that nobody reads, full from the start: a stream that
// takes nothing. Its write end blocks, as standard streams do; its read end
// does not.
//
//   testenv::FullPipe pipe;
//   ::dup2(pipe.write_fd(), 1);        // standard output takes nothing
//   ... pipe.ReadAll() == std::string(4096, 'p') ...
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace mallsvc::testenv {

class FullPipe {
 public:
  FullPipe() {
    EXPECT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
    (void)::fcntl(fds_[1], F_SETPIPE_SZ, 4096);
    const std::string page(4096, 'p');
    while (::write(fds_[1], page.data(), page.size()) > 0) {
    }
    ::fcntl(fds_[1], F_SETFL, ::fcntl(fds_[1], F_GETFL) & ~O_NONBLOCK);
  }
  ~FullPipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;

  int write_fd() const { return fds_[1]; }

  // What the pipe holds now.
  std::string ReadAll() const {
    std::string out;
    char buf[8192];
    for (ssize_t n; (n = ::read(fds_[0], buf, sizeof buf)) > 0;) {
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // The next `n` bytes, waiting for them.
  std::string Read(size_t n) const {
    std::string out(n, '\0');
    for (size_t got = 0; got < n;) {
      const ssize_t k = ::read(fds_[0], out.data() + got, n - got);
      if (k > 0) got += static_cast<size_t>(k);
      if (k <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace mallsvc::testenv
