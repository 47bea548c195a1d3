// Profiling pages: an HTML index of the process's profiles and one
// plain-text page per profile, mountable under any path.
//
// The profiles of this process: "fds" (open file descriptors), "heap"
// (allocator and process memory, with the memory mappings from detail level
// 1), "requests" (HTTP requests being served: method, path, peer and age;
// never headers or bodies) and "threads" (the process's threads, with
// kernel wait channels and context switches from detail level 2). The query
// parameter "debug" is the detail level; "gc" above 0 on "heap" first returns
// free allocator memory to the system.
//
//   router.Handle("/internal/debug/pprof/", CustomIndex("/internal/debug/pprof/"));
#pragma once

#include <string>

#include "platform/httpd/response_writer.h"

namespace mallsvc::util::error_util {

// The handler that serves `custom_path` itself as the index and
// `custom_path` + name as the page of profile `name` (an unknown name gives
// 404 "Unknown profile: <name>\n").
platform::httpd::Handler CustomIndex(std::string custom_path);

// Has jemalloc give freed pages back from threads of its own, whether or not
// their arenas allocate again (left alone when MALLOC_CONF sets
// background_thread; nothing without jemalloc). Called once, early.
void StartHeapPurgeThreads();

}  // namespace mallsvc::util::error_util
