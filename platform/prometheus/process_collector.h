// Figures of the running process, read from /proc at every gathering:
// CPU seconds, resident and virtual memory, open and maximum file
// descriptors, the address-space limit and the start time.
#pragma once

#include <memory>

#include "platform/prometheus/metrics.h"

namespace mallsvc::platform::prometheus {

// A collector of the standard "process_" families for this process.
std::shared_ptr<Collector> NewProcessCollector();

}  // namespace mallsvc::platform::prometheus
