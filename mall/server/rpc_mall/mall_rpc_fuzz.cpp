// Fuzz target of the Mall RPC server's request path and the JSON codec.
//
// Input: one selector byte, then a request body. The selector picks the
// method of the service's table (mod its 6 rows) and the body type (JSON,
// Protocol Buffers, form, legacy JSON); a form body before its first "\n" is the URL query.
// Invariants: no exception leaves the server, every reply has a status and a Content-Length, every
// JSON reply and error body is one well-formed JSON value; a message decoded
// from JSON encodes, decodes and encodes again to the same text; a message
// decoded from the binary form with valid UTF-8 encodes to JSON.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mall/server/protobuf/mall_buy_info.pb.h"
#include "mall/server/rpc_mall/contracts.h"
#include "mall/server/rpc_mall/mall_rpc.h"
#include "platform/httpd/recorder.h"
#include "platform/protojson/json_codec.h"
#include "platform/protojson/json_reader.h"
#include "rpc/errors.h"
#include "util/log.h"
#include "util/rpc_util/http_request.h"

namespace {

using namespace mallsvc;  // NOLINT: a fuzz driver

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

bool IsOneJsonValue(std::string_view text) {
  platform::protojson::JsonReader r(text, 100000);
  return r.SkipValue() && r.Peek() == platform::protojson::JsonReader::Kind::kEnd;
}

// Echoes request fields into replies, so that decoded texts are encoded too.
Error Echo(const Context&, const google::protobuf::Message& req, google::protobuf::Message& reply) {
  if (const auto* q = dynamic_cast<const CheckBundleDataRequest*>(&req)) {
    dynamic_cast<CheckBundleDataReply&>(reply).mutable_bundledata()->set_cid(
        static_cast<int32_t>(q->cid()));
  } else if (const auto* q = dynamic_cast<const CheckGroupOrderRequest*>(&req)) {
    dynamic_cast<CheckGroupOrderReply&>(reply).mutable_grouporderdata()->set_timeend(q->orderid());
  } else if (const auto* q = dynamic_cast<const GetBuyingRequest*>(&req)) {
    auto& r = dynamic_cast<GetBuyingReply&>(reply);
    r.mutable_data()->set_name(q->shoptab());
    r.mutable_data()->set_timeend(q->cid());
  } else if (dynamic_cast<const GetDataRequest*>(&req) != nullptr) {
    dynamic_cast<GetDataReply&>(reply).add_tab()->set_tabtype(TabMessage::chip);
  } else if (const auto* q = dynamic_cast<const GetDataContentRequest*>(&req)) {
    if (q->section() == 4) return rpc::NewError(rpc::kInvalidArgument, "section");
  } else if (const auto* q = dynamic_cast<const GetListRequest*>(&req)) {
    dynamic_cast<GetListReply&>(reply).add_data()->set_title(
        ItemType_IsValid(q->type()) ? ItemType_Name(q->type()) : "?");
  }
  return {};
}

void ServeOnce(uint8_t selector, std::string_view body) {
  static const auto server = server::rpc_mall::NewMallServer(
      rpc::TableOf<server::rpc_mall::MallMethods>(Echo), {rpc::WithServerPathPrefix("/go")});
  static const char* const kTypes[] = {"application/json", "application/protobuf",
                                       "application/x-www-form-urlencoded",
                                       "application/json; format=old"};
  const rpc::MethodTable& methods = server->methods();
  platform::httpd::Request r;
  r.method = "POST";
  std::string target = "/go/Mall/" + methods[selector % methods.size()].name();
  const size_t type = (selector / methods.size()) % 4;
  if (type == 2) {
    if (size_t nl = body.find('\n'); nl != std::string_view::npos) {
      target += "?" + std::string(body.substr(0, nl));
      body.remove_prefix(nl + 1);
    }
  }
  if (platform::httpd::SetTarget(r, target)) return;  // a query the URL layer refuses
  r.header.Set("Content-Type", kTypes[type]);
  r.body = std::string(body);
  platform::httpd::ResponseRecorder w;
  try {
    util::rpc_util::WithHTTPRequest(server->Handler())(Context::Background(), w, r);
  } catch (...) {
    Check(false, "an exception left the server");
  }
  Check(w.status() != 0, "no status");
  Check(w.header().Get("Content-Length") == std::to_string(w.body().size()), "Content-Length");
  if (w.header().Get("Content-Type") != "application/protobuf") {
    Check(IsOneJsonValue(w.body()), "reply is not one JSON value");
  } else {
    Check(w.status() == 200, "a protobuf body with an error status");
  }
}

void RoundTrip(std::string_view text) {
  MallBuyInfo m;
  if (platform::protojson::DecodeFirstValue(text, &m)) return;
  Result<std::string> first = platform::protojson::Encode(m);
  Check(first.ok(), "decoded message does not encode");
  Check(IsOneJsonValue(*first), "encoding is not one JSON value");
  MallBuyInfo again;
  Check(!platform::protojson::DecodeFirstValue(*first, &again), "encoding does not decode");
  Result<std::string> second = platform::protojson::Encode(again);
  Check(second.ok() && *second == *first, "second encoding differs");
}

void FromBinary(std::string_view bytes) {
  MallBuyInfo m;
  if (!m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return;
  if (platform::protojson::CheckUtf8(m)) return;
  Result<std::string> json = platform::protojson::Encode(m);
  Check(json.ok(), "binary message with valid UTF-8 does not encode");
  MallBuyInfo back;
  Check(!platform::protojson::DecodeFirstValue(*json, &back), "its JSON does not decode");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    mallsvc::log::SetSinkForTest([](int, std::string_view) {});
    return !mallsvc::server::rpc_mall::RegisterContracts();
  }();
  if (!ready || size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  ServeOnce(data[0], body);
  RoundTrip(body);
  FromBinary(body);
  return 0;
}
