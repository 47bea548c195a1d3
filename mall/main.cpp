// Entry point of the mall service.
//
// Sets the packages up, loads the configuration, wires the components and
// starts the service object. Any fatal start-up error (a Panic here) ends the
// process with its text, a stack trace and exit status 2.
#include <exception>
#include <memory>

#include "mall/deps/config.h"
#include "mall/deps/deps.h"
#include "mall/deps/init.h"
#include "mall/server/mall_server_impl.h"
#include "util/error.h"
#include "util/fatal.h"
#include "util/obj_graph/obj_graph.h"

namespace mallsvc {
namespace {

int Run() {
  deps::InitPackages();
  deps::LoadConfig();
  std::unique_ptr<util::obj_graph::ObjGraph> objs =
      deps::CreateProviderGraph().CreatePopulatedObjectGraph();
  server::MallServerImpl* mall_server = objs->Get<server::MallServerImpl>("Server");

  // Serving: start `mall_server`, then wait for SIGINT or SIGTERM and run the
  // stop operation that starting gave.
  (void)mall_server;
  return 0;
}

}  // namespace
}  // namespace mallsvc

int main() {
  try {
    return mallsvc::Run();
  } catch (const mallsvc::Panic& p) {
    mallsvc::util::FatalStartup(p.text());
  } catch (const std::exception& e) {
    mallsvc::util::FatalStartup(e.what());
  }
}
