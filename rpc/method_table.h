// The method table of a service: what the RPC server (rpc/server.h) routes by
// and calls. Each row names a method, its request and reply messages and the
// handler that answers it:
//
//   MethodTable table = {
//       MethodRow::Of<GetListRequest, GetListReply>(
//           "GetList", [](const Context& ctx, const GetListRequest& req, GetListReply& reply) {
//             return ListOf(ctx, req, reply);
//           }),
//   };
//
// A service whose handlers are components of the object graph declares its
// rows as types instead, `Row<"GetList", &APIGetList::Handle>` (rpc/rows.h).
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "rpc/errors.h"
#include "rpc/interceptors.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::rpc {

// Answers one call: fills `reply` and gives an error, or none; on an error
// the reply is not sent.
template <typename Req, typename Reply>
using MethodHandler = std::function<Error(const Context& ctx, const Req& req, Reply& reply)>;

// One row of a method table.
class MethodRow {
 public:
  // The method `name`, taking a Req and giving a Reply (both messages of the
  // service's contract), answered by `handler`.
  template <typename Req, typename Reply>
  static MethodRow Of(std::string name, MethodHandler<Req, Reply> handler);

  const std::string& name() const { return name_; }
  const google::protobuf::Descriptor& request_type() const { return *request_; }
  const google::protobuf::Descriptor& reply_type() const { return *reply_; }

  // A new, empty request of the method.
  std::unique_ptr<google::protobuf::Message> NewRequest() const { return new_request_(); }

  // Calls the handler with `req` (made by NewRequest) and gives its error;
  // `*reply` gets its reply. With an interceptor the handler is handed to it
  // as a `Method` that takes a `Req*` and gives a `std::shared_ptr<Reply>`;
  // then `*reply` stays null when the interceptor gave no reply, and a value
  // of another type gives the "failed type assertion" internal errors. May
  // throw what the handler or the interceptor throws.
  Error Call(const Context& ctx, google::protobuf::Message& req, const Interceptor& interceptor,
             std::shared_ptr<google::protobuf::Message>* reply) const {
    return call_(*this, ctx, req, interceptor, reply);
  }

 private:
  using Call_ =
      std::function<Error(const MethodRow&, const Context&, google::protobuf::Message&,
                          const Interceptor&, std::shared_ptr<google::protobuf::Message>*)>;

  MethodRow(std::string name, const google::protobuf::Descriptor* request,
            const google::protobuf::Descriptor* reply,
            std::unique_ptr<google::protobuf::Message> (*new_request)(), Call_ call)
      : name_(std::move(name)),
        request_(request),
        reply_(reply),
        new_request_(new_request),
        call_(std::move(call)) {}

  // The "failed type assertion" errors of the interceptor's adapter.
  Error WrongRequestType() const;
  Error WrongReplyType() const;

  std::string name_;
  const google::protobuf::Descriptor* request_;
  const google::protobuf::Descriptor* reply_;
  std::unique_ptr<google::protobuf::Message> (*new_request_)();
  Call_ call_;
};

// The rows of a service, in the order of its contract.
using MethodTable = std::vector<MethodRow>;

template <typename Req, typename Reply>
MethodRow MethodRow::Of(std::string name, MethodHandler<Req, Reply> handler) {
  static_assert(std::is_base_of_v<google::protobuf::Message, Req> &&
                    std::is_base_of_v<google::protobuf::Message, Reply>,
                "a method takes and gives messages of the contract");
  auto call = [handler = std::move(handler)](
                  const MethodRow& row, const Context& ctx, google::protobuf::Message& req,
                  const Interceptor& interceptor,
                  std::shared_ptr<google::protobuf::Message>* out) -> Error {
    Req& typed = static_cast<Req&>(req);
    if (!interceptor) {
      auto reply = std::make_shared<Reply>();
      Error err = handler(ctx, typed, *reply);
      *out = std::move(reply);
      return err;
    }
    Method method = [&handler, &row](const Context& c, const std::any& in,
                                     std::any& reply) -> Error {
      Req* const* r = std::any_cast<Req*>(&in);
      if (r == nullptr || *r == nullptr) return row.WrongRequestType();
      auto made = std::make_shared<Reply>();
      Error err = handler(c, **r, *made);
      reply = std::move(made);
      return err;
    };
    std::any reply;
    Error err = interceptor(std::move(method))(ctx, std::any(&typed), reply);
    if (!reply.has_value()) return err;
    if (auto* r = std::any_cast<std::shared_ptr<Reply>>(&reply)) {
      *out = *r;
      return err;
    }
    return row.WrongReplyType();
  };
  return MethodRow(
      std::move(name), Req::descriptor(), Reply::descriptor(),
      [] { return std::unique_ptr<google::protobuf::Message>(std::make_unique<Req>()); },
      std::move(call));
}

}  // namespace mallsvc::rpc
