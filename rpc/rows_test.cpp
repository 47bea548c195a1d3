// Method tables declared as rows: linked by the object graph and bound to
// their components, or answered by one function for tests and fakes.
#include "rpc/rows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "rpc/server_testing.h"
#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "util/obj_graph/provider_graph.h"

namespace mallsvc::rpc {
namespace {

using testenv::IsOk;

// Holds the rows as a service object does, so that the graph links them.
struct EchoServer {
  EchoMethods methods;
  static constexpr std::tuple kDeps{util::obj_graph::Embed(&EchoServer::methods)};
};

// The table's rows are the contract's methods, in its order, with its
// request and reply types.
void ExpectTheContractsRows(const MethodTable& table) {
  const google::protobuf::ServiceDescriptor& service = EchoService();
  ASSERT_EQ(static_cast<int>(table.size()), service.method_count());
  for (int i = 0; i < service.method_count(); ++i) {
    const MethodRow& row = table[static_cast<size_t>(i)];
    SCOPED_TRACE(row.name());
    EXPECT_EQ(row.name(), service.method(i)->name());
    EXPECT_EQ(&row.request_type(), service.method(i)->input_type());
    EXPECT_EQ(&row.reply_type(), service.method(i)->output_type());
    EXPECT_EQ(row.NewRequest()->GetDescriptor(), service.method(i)->input_type());
  }
}

// Calls `row` with `req` and no interceptor; the reply as text.
std::string CallRow(const MethodRow& row, google::protobuf::Message& req) {
  std::shared_ptr<Message> reply;
  EXPECT_THAT(row.Call(Context::Background(), req, nullptr, &reply), IsOk());
  return reply ? reply->ShortDebugString() : "(no reply)";
}

TEST(Rows, BindCallsTheComponentsTheGraphLinked) {
  testenv::LogCapture plain;  // "Initiated: ..."
  util::obj_graph::ProviderGraph g = util::obj_graph::NewProviderGraph();
  g.Add(std::make_shared<EchoSay>())
      .Add(std::make_shared<EchoPing>())
      .AddValue("Server", std::make_shared<EchoServer>());
  std::unique_ptr<util::obj_graph::ObjGraph> objs = g.CreatePopulatedObjectGraph();
  const EchoMethods& rows = objs->Get<EchoServer>("Server")->methods;
  EXPECT_EQ(std::get<0>(rows).component, objs->Get<EchoSay>("EchoSay"));
  EXPECT_EQ(std::get<1>(rows).component, objs->Get<EchoPing>("EchoPing"));

  const MethodTable table = Bind(rows);
  ExpectTheContractsRows(table);
  SayRequest say;
  say.set_text("hi");
  EXPECT_EQ(CallRow(table[0], say), R"(line { text: "hi" })");
  PingRequest ping;
  EXPECT_EQ(CallRow(table[1], ping), R"(lines { text: "pong" })");
}

// A row whose component is not registered fails the graph, which names the
// row by its method and handler.
TEST(Rows, TheGraphNamesARowItCannotLinkByItsMethod) {
  util::obj_graph::ProviderGraph g = util::obj_graph::NewProviderGraph();
  g.Add(std::make_shared<EchoSay>()).AddValue("Server", std::make_shared<EchoServer>());
  EXPECT_THAT([&] { (void)g.CreatePopulatedObjectGraph(); },
              testenv::PanicsWith("ProviderGraph: CreatePopulatedObjectGraph:Server "
                                  "(mallsvc::rpc::Row<\"Ping\", &mallsvc::rpc::EchoPing::Handle>) "
                                  "needs key EchoPing as mallsvc::rpc::EchoPing*, but nothing is "
                                  "registered under it"));
}

TEST(Rows, BindOfAnUnlinkedRowNamesTheMethodAndItsComponent) {
  const EchoSay say{};
  EchoMethods rows;
  EXPECT_THAT([&] { (void)Bind(rows); },
              testenv::PanicsWith("rpc: method Say has no handler: EchoSay is not linked"));
  std::get<0>(rows).component = &say;
  EXPECT_THAT([&] { (void)Bind(rows); },
              testenv::PanicsWith("rpc: method Ping has no handler: EchoPing is not linked"));
  const EchoPing ping{};
  std::get<1>(rows).component = &ping;
  ExpectTheContractsRows(Bind(rows));
}

TEST(Rows, TableOfAnswersEveryRowWithOneFunction) {
  std::string seen;
  const MethodTable table =
      TableOf<EchoMethods>([&seen](const Context&, const Message& req, Message& reply) {
        seen = req.GetDescriptor()->name() + " -> " + reply.GetDescriptor()->name();
        return Error();
      });
  ExpectTheContractsRows(table);
  for (const MethodRow& row : table) {
    SCOPED_TRACE(row.name());
    std::unique_ptr<Message> req = row.NewRequest();
    EXPECT_EQ(CallRow(row, *req), "");
    EXPECT_EQ(seen, row.request_type().name() + " -> " + row.reply_type().name());
  }
  // Its rows need no component: a table of unlinked rows is still made.
  ExpectTheContractsRows(TableOf<EchoMethods>(nullptr));
}

}  // namespace
}  // namespace mallsvc::rpc
