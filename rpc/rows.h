// Method tables declared as types, over components of the object graph
// (util/obj_graph/object.h).
//
// A service declares its methods once, as a tuple of rows, each naming the
// method and the component whose `Handle` answers it; `Handle`'s request and
// reply messages are the method's. Held as an embedded part of a component,
// the rows are linked by the object graph to the components registered under
// their kNames, and `Bind` makes the method table (rpc/method_table.h) that
// calls them:
//
//   using Methods = std::tuple<Row<"GetList", &APIGetList::Handle>,
//                              Row<"GetData", &APIGetData::Handle>>;
//   struct Server {
//     Methods methods;  // linked under "APIGetList" and "APIGetData"
//     static constexpr std::tuple kDeps{obj_graph::Embed(&Server::methods)};
//   };
//   RPCServer rpc(service, Bind(server.methods), args);
//
// Tests and fakes make a table of the same rows answered by one function of
// their own with `TableOf<Methods>(handler)`.
#pragma once

#include <google/protobuf/message.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "rpc/method_table.h"
#include "util/context.h"
#include "util/error.h"
#include "util/obj_graph/object.h"

namespace mallsvc::rpc {

// A method's name as a template argument: Row<"GetList", ...>.
template <size_t N>
struct RowName {
  constexpr RowName(const char (&text)[N]) { std::copy_n(text, N, chars); }  // NOLINT
  constexpr std::string_view view() const { return {chars, N - 1}; }
  char chars[N]{};
};

namespace internal {

template <typename F>
struct HandleOf {
  static_assert(sizeof(F) == 0,
                "a row's handler is `Error Handle(const Context&, const Req&, Reply&) const` "
                "of a component");
};
template <typename C, typename Req, typename Reply>
struct HandleOf<Error (C::*)(const Context&, const Req&, Reply&) const> {
  using Component = C;
  using Request = Req;
  using Response = Reply;
};

}  // namespace internal

// The method `Name`, answered by `Handle` of its component, which the object
// graph links under the component's kName.
template <RowName Name, auto Handle>
struct Row {
  using Component = typename internal::HandleOf<decltype(Handle)>::Component;
  using Request = typename internal::HandleOf<decltype(Handle)>::Request;
  using Reply = typename internal::HandleOf<decltype(Handle)>::Response;
  static constexpr std::string_view kMethod = Name.view();

  const Component* component = nullptr;
  static constexpr std::tuple kDeps{util::obj_graph::Inject<&Row::component>()};

  // The row as the object graph's errors name it: mallsvc::rpc::Row<"GetList",
  // &mallsvc::business::api::APIGetList::Handle>.
  static std::string TypeName() {
    return "mallsvc::rpc::Row<\"" + std::string(kMethod) + "\", &" +
           util::obj_graph::TypeName<Component>() + "::Handle>";
  }

  // The row of the method table, calling the linked component. Throws Panic
  // when the row is not linked.
  MethodRow Bound() const {
    if (component == nullptr) {
      throw Panic("rpc: method " + std::string(kMethod) +
                  " has no handler: " + std::string(Component::kName) + " is not linked");
    }
    const Component* c = component;
    return MethodRow::Of<Request, Reply>(std::string(kMethod),
                                         [c](const Context& ctx, const Request& req, Reply& reply) {
                                           return (c->*Handle)(ctx, req, reply);
                                         });
  }
};

// The method table of `rows`, each answered by its linked component, in the
// rows' order. Throws Panic when a row is not linked.
template <typename... R>
MethodTable Bind(const std::tuple<R...>& rows) {
  return std::apply([](const R&... row) { return MethodTable{row.Bound()...}; }, rows);
}

// Answers a call of any method, the request and reply as messages of the
// method's types.
using AnyHandler = std::function<Error(const Context& ctx, const google::protobuf::Message& req,
                                       google::protobuf::Message& reply)>;

namespace internal {

template <typename Rows>
struct TableOf;
template <typename... R>
struct TableOf<std::tuple<R...>> {
  static MethodTable Make(const AnyHandler& handler) {
    return MethodTable{
        MethodRow::Of<typename R::Request, typename R::Reply>(std::string(R::kMethod), handler)...};
  }
};

}  // namespace internal

// The method table of the rows of `Rows` (a tuple of rows), in their order,
// every method answered by `handler`: for tests and fakes.
template <typename Rows>
MethodTable TableOf(const AnyHandler& handler) {
  return internal::TableOf<Rows>::Make(handler);
}

}  // namespace mallsvc::rpc
