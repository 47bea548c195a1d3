#include "util/redis_util/pipeline.h"

#include <unordered_map>

namespace mallsvc::util::redis_util {

BatchWire BuildBatchWire(std::span<const BatchPart> parts) {
  BatchWire batch;
  batch.source.reserve(parts.size());
  // The read commands sent since the last write, by their bytes.
  std::unordered_map<std::string_view, size_t> reads;
  for (const BatchPart& part : parts) {
    std::vector<size_t>& from = batch.source.emplace_back();
    from.reserve(part.count);
    if (part.read_ends == nullptr) {
      // A write (or commands not known to be reads): sent as they are, and
      // a read after it is not answered by one before it.
      batch.wire.append(part.wire);
      for (size_t i = 0; i < part.count; ++i) from.push_back(batch.count++);
      reads.clear();
      continue;
    }
    size_t begin = 0;
    for (size_t i = 0; i < part.count; ++i) {
      const std::string_view command = part.wire.substr(begin, part.read_ends[i] - begin);
      begin = part.read_ends[i];
      auto [it, fresh] = reads.try_emplace(command, batch.count);
      if (fresh) {
        batch.wire.append(command);
        ++batch.count;
      }
      from.push_back(it->second);
    }
  }
  return batch;
}

}  // namespace mallsvc::util::redis_util
