// Recording wrappers of the service's seams, for benchmarks: every statement
// run on a database handle and every Redis command sent through the cache
// client is appended to a shared `CallRecorder` (while it records) and then
// passed on unchanged to the real handle or client.
//
//   CallRecorder recorder;
//   deps::ClientWrappers wrap = recorder.Wrappers();
//   auto objs = deps::CreateProviderGraph(settings, wrap).CreatePopulatedObjectGraph();
//   recorder.Start();
//   ... one call ...
//   std::vector<RecordedOp> ops = recorder.Stop();
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mall/deps/deps.h"
#include "orm/quelm/executor.h"
#include "orm/quelm/value.h"
#include "util/redis_util/client.h"

namespace mallsvc::bench {

// One statement or command, as issued.
struct RecordedOp {
  enum class Kind { kQuery, kExec, kRedis };
  Kind kind = Kind::kQuery;
  std::string db_key;                   // the handle's key ("DBReadOnlyZorvan"); SQL only
  std::string sql;                      // SQL only
  std::vector<orm::quelm::Value> args;  // SQL only
  std::vector<std::string> argv;        // Redis only: the command as sent
  bool with_previous = false;           // Redis only: sent in one write with the one before
};

class CallRecorder {
 public:
  // Wrappers that route the graph's database handles and Redis client
  // through this recorder; the recorder must outlive them.
  deps::ClientWrappers Wrappers();

  // Starts recording (dropping anything recorded before).
  void Start();
  // Stops recording and gives the operations in the order they were issued.
  std::vector<RecordedOp> Stop();

  // Appends `op` when recording.
  void Add(RecordedOp op);
  // Appends `ops` together (no other thread's between them) when recording.
  void AddAll(std::vector<RecordedOp> ops);

 private:
  std::mutex mu_;
  bool on_ = false;
  std::vector<RecordedOp> ops_;
};

}  // namespace mallsvc::bench
