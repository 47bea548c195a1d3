// Which commands of a wave's callers go out in their pipeline, and which
// reply answers each: identical reads share one, writes and reads after a
// write are sent as they are.
#include "util/redis_util/pipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mallsvc::util::redis_util {
namespace {

// A caller's commands, each a word standing for its request form.
struct Part {
  std::vector<std::string> commands;
  bool reads = true;
};

struct Case {
  const char* name;
  std::vector<Part> parts;
  std::string sent;  // the commands sent, in order
  std::vector<std::vector<size_t>> source;
};

TEST(BatchWire, IdenticalReadsWithNoWriteBetweenShareOneReply) {
  const Case cases[] = {
      {"one read", {{{"a;"}}}, "a;", {{0}}},
      {"two callers, one read", {{{"a;"}}, {{"a;"}}}, "a;", {{0}, {0}}},
      {"other reads", {{{"a;"}}, {{"b;"}}}, "a;b;", {{0}, {1}}},
      {"many-key reads overlapping",
       {{{"a;", "b;"}}, {{"b;", "c;"}}},
       "a;b;c;",
       {{0, 1}, {1, 2}}},
      {"a repeated key in one caller's reads", {{{"a;", "a;"}}}, "a;", {{0, 0}}},
      {"a read after a write is sent again",
       {{{"a;"}}, {{"w;"}, false}, {{"a;"}}},
       "a;w;a;",
       {{0}, {1}, {2}}},
      {"a write before both is no bar", {{{"w;"}, false}, {{"a;"}}, {{"a;"}}}, "w;a;", {{0}, {1}, {1}}},
      {"identical writes are both sent", {{{"w;"}, false}, {{"w;"}, false}}, "w;w;", {{0}, {1}}},
      {"writes of several commands keep their count",
       {{{"m;", "h;", "e;", "x;"}, false}, {{"a;"}}},
       "m;h;e;x;a;",
       {{0, 1, 2, 3}, {4}}},
      {"a prefix is not the same read", {{{"ab;"}}, {{"a;"}}}, "ab;a;", {{0}, {1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> wires;
    std::vector<std::vector<size_t>> ends;
    for (const Part& p : c.parts) {
      std::string& wire = wires.emplace_back();
      std::vector<size_t>& end = ends.emplace_back();
      for (const std::string& command : p.commands) {
        wire += command;
        end.push_back(wire.size());
      }
    }
    std::vector<BatchPart> parts;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      parts.push_back({wires[i], c.parts[i].commands.size(),
                       c.parts[i].reads ? ends[i].data() : nullptr});
    }
    const BatchWire batch = BuildBatchWire(parts);
    EXPECT_EQ(batch.wire, c.sent);
    EXPECT_EQ(batch.source, c.source);
    size_t sent = 0;
    for (char ch : c.sent) sent += ch == ';';
    EXPECT_EQ(batch.count, sent);
  }
}

}  // namespace
}  // namespace mallsvc::util::redis_util
