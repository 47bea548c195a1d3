#include "mall/server/rpc_mall/contracts.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/logging.h>

#include <string>

#include "mall/server/protobuf/mall_buy_info.pb.h"
#include "mall/server/protobuf/mall_buy_limited.pb.h"
#include "mall/server/protobuf/mall_commodity.pb.h"
#include "mall/server/protobuf/mall_group_buy_data.pb.h"
#include "mall/server/protobuf/mall_item_price.pb.h"
#include "mall/server/rpc_mall/mall.pb.h"
#include "util/log.h"
#include "util/repeat_log.h"
#include "util/shared_proto/shared.pb.h"

namespace mallsvc::server::rpc_mall {
namespace {

// The protobuf library's own messages (for example about a request string
// that is not UTF-8) are details of one request: debug lines, unless fatal.
// A client can make them at will: the repeats of each place in the library
// are bounded (util/repeat_log.h).
void ProtobufLog(google::protobuf::LogLevel level, const char* file, int line,
                 const std::string& message) {
  const std::string site = file + (":" + std::to_string(line));
  if (level == google::protobuf::LOGLEVEL_FATAL) {
    util::LogBounded(log::Level::kErr, "protobuf:", site, Error(),
                     [&] { return log::Join("protobuf:", site, message); });
  } else {
    util::LogBounded(log::Level::kDebug, "protobuf:", site, Error(),
                     [&] { return log::Join("protobuf:", message); });
  }
}

}  // namespace

Error RegisterContracts() {
  google::protobuf::SetLogHandler(&ProtobufLog);
  // One type of each file, in the order the files import each other.
  const google::protobuf::Descriptor* const kFirstTypes[] = {
      RequestPagination::descriptor(), MallItemPrice::descriptor(), GroupOrderData::descriptor(),
      LimitPurchaseInfo::descriptor(), MallCommodity::descriptor(), MallBuyInfo::descriptor(),
      GetDataRequest::descriptor(),
  };
  const auto* pool = google::protobuf::DescriptorPool::generated_pool();
  for (const auto* type : kFirstTypes) {
    const std::string& file = type->file()->name();
    if (pool->FindFileByName(file) == nullptr) {
      return Error::New("contract file " + file + " is not registered");
    }
  }
  return {};
}

}  // namespace mallsvc::server::rpc_mall
