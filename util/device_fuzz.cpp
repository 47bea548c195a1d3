// Fuzz target of the device report: every input gives an answer without a
// crash, the same answer every time, and surrounding blanks change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string report(reinterpret_cast<const char*>(data), size);
  mallsvc::util::DeviceInfo d = mallsvc::util::NewDeviceInfo(report);
  const bool first = d.IsEmulator();
  const bool again = d.IsEmulator();
  const bool padded = mallsvc::util::NewDeviceInfo(" \n" + report + "\t").IsEmulator();
  if (first != again || first != padded) {
    std::fprintf(stderr, "answers differ: %d %d %d\n", first, again, padded);
    std::abort();
  }
  return 0;
}
