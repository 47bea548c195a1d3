// Golden forms of messages for tests: a message, its JSON text and its binary
// form, checked together and read back.
//
//   CheckGoldens({{"empty", Text<Sample>(""), R"({"ref":"0",...})", ""}});
#pragma once

#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/protojson/json_codec.h"
#include "testing/matchers.h"

namespace mallsvc::platform::protojson {

// A message of type M from its text format.
template <typename M>
std::shared_ptr<google::protobuf::Message> Text(const std::string& text) {
  auto m = std::make_shared<M>();
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, m.get())) << text;
  return m;
}

// The bytes in lower-case hex, two digits each.
inline std::string Hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// The JSON text of `m`; a failure of the test (and "") when it has none.
inline std::string Json(const google::protobuf::Message& m, EncodeOptions opts = {}) {
  Result<std::string> r = Encode(m, opts);
  EXPECT_THAT(r, testenv::IsOk());
  return r.ok() ? *r : std::string();
}

// `object`, the text of a JSON object, with `members` added before its final
// brace.
inline std::string WithMembers(const std::string& object, const std::string& members) {
  return object.substr(0, object.size() - 1) + "," + members + "}";
}

// One message, its JSON text and its binary form in hex.
struct Golden {
  std::string name;
  std::shared_ptr<google::protobuf::Message> msg;
  std::string json;
  std::string hex;
};

// Each message encodes to its JSON text and its bytes, and the JSON text
// decodes back to the same message.
inline void CheckGoldens(const std::vector<Golden>& goldens) {
  for (const auto& g : goldens) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(Json(*g.msg), g.json);
    EXPECT_EQ(Hex(g.msg->SerializeAsString()), g.hex);
    std::unique_ptr<google::protobuf::Message> back(g.msg->New());
    ASSERT_THAT(DecodeFirstValue(g.json, back.get()), testenv::IsOk()) << g.json;
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*back, *g.msg))
        << back->ShortDebugString();
  }
}

}  // namespace mallsvc::platform::protojson
