// How the commands of several callers become one pipeline: a read that an
// identical read earlier in the same pipeline answers is sent once, and its
// reply given to both. A read after a write is sent again, whatever came
// before the write.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mallsvc::util::redis_util {

// One caller's commands in the request form: `count` of them in `wire`;
// `read_ends`, when not null, holds the end of each in `wire` and says that
// all of them are reads (their replies depend only on the data they read).
struct BatchPart {
  std::string_view wire;
  size_t count = 0;
  const size_t* read_ends = nullptr;
};

struct BatchWire {
  std::string wire;  // what is sent
  size_t count = 0;  // commands in `wire`, so replies to read
  // Per part, per command: the index of the reply that answers it.
  std::vector<std::vector<size_t>> source;
};

BatchWire BuildBatchWire(std::span<const BatchPart> parts);

}  // namespace mallsvc::util::redis_util
