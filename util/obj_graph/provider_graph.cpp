/*
 * Turns registered providers into a linked ObjGraph. It runs every provider, adds the graph under
 * its reserved key, sets links and then runs Init. Linking waits until all objects exist, which
 * lets two objects refer to each other.
 */
#include "util/obj_graph/provider_graph.h"

#include <fmt/format.h>

namespace mallsvc::util::obj_graph {

void ProviderGraph::CheckNewKey(const std::string& key) const {
  if (providers_.contains(key)) {
    throw Panic(fmt::format("ProviderGraph: key {} is already registered", key));
  }
}

std::unique_ptr<ObjGraph> ProviderGraph::CreatePopulatedObjectGraph() const {
  std::unique_ptr<ObjGraph> graph(new ObjGraph());
  for (const auto& [key, provider] : providers_) graph->Add(key, provider());

  const std::string self_key(kObjectGraphKey);
  if (graph->Find(self_key)) throw Panic("shouldn't use the key ObjectGraph");
  // The graph does not own itself: an aliasing pointer without ownership.
  Object self = MakeObject(std::shared_ptr<ObjGraph>(std::shared_ptr<void>(), graph.get()));
  // Bypasses Add to keep the key out of order_, so the later passes over that list skip the graph
  // itself.
  graph->objs_.emplace(self_key, std::move(self));

  for (const std::string& key : graph->order_) {
    const Object& o = graph->objs_.at(key);
    if (!o.inject) continue;
    if (Error err = o.inject(key, *graph); err) {
      throw Panic("ProviderGraph: CreatePopulatedObjectGraph:" + err.Text());
    }
  }
  graph->InitAll();
  return graph;
}

ProviderGraph NewProviderGraph() { return ProviderGraph(); }

}  // namespace mallsvc::util::obj_graph
