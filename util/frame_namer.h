// Names of code addresses (function, source file and line) from the
// binaries' symbol tables and debugging information, looked up in a child
// process, so that what the reading costs (tens of megabytes, resident and
// mapped, in a binary built with debugging information) does not stay in
// this one.
//
// The child is forked at the first look-up, reads the information once,
// answers look-ups while they come, and ends once it has had none for a
// while (10 s), its memory with it; the next look-up forks another. It takes
// no signal, holds no descriptor of this process but its own socket, and ends
// with this process.
//
//   std::optional<std::vector<util::FrameName>> names = util::NameFrames({pc1, pc2});
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mallsvc::util {

struct FrameName {
  std::string function;  // mangled; "" when not found
  std::string file;      // "" when not found
  int line = 0;          // 0 when not found
};

// The names of the code addresses `pcs` (of an instruction: a return
// address less one), in order; nullopt when no child could be made or it
// did not answer within 10 s (it is then ended). Safe from any thread; one
// look-up at a time.
std::optional<std::vector<FrameName>> NameFrames(const std::vector<uintptr_t>& pcs);

namespace internal {
// How long the children made from now on wait for a look-up before they
// end; the current child is let go (tests).
void SetFrameNamerIdleForTest(std::chrono::milliseconds idle);
}  // namespace internal

}  // namespace mallsvc::util
