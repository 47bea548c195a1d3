// The set of created objects, by key.
//
// Made once at start-up by `ProviderGraph::CreatePopulatedObjectGraph`; only
// read afterwards. The graph owns every object for the life of the process
// and is itself reachable under the reserved key "ObjectGraph".
//
//   auto* server = graph->Get<server::MallServerImpl>("Server");
#pragma once

#include <fmt/format.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/obj_graph/object.h"

namespace mallsvc::util::obj_graph {

// The key under which the graph holds itself.
inline constexpr std::string_view kObjectGraphKey = "ObjectGraph";

class ObjGraph {
 public:
  ObjGraph(const ObjGraph&) = delete;
  ObjGraph& operator=(const ObjGraph&) = delete;

  // The object under `key`, or null.
  const Object* Find(std::string_view key) const;

  // The object under `key`. Throws Panic "ObjGraph: key <key> not exists"
  // when there is none.
  const Object& GetObject(std::string_view key) const;

  // The object under `key` as a T. Throws Panic "ObjGraph: key <key> not
  // exists" when there is none, and "ObjGraph: key <key> holds <type>, not
  // <T>" when it is of another type.
  template <typename T>
  T* Get(std::string_view key) const {
    const Object& o = GetObject(key);
    if (o.type != typeid(T)) {
      throw Panic(
          fmt::format("ObjGraph: key {} holds {}, not {}", key, o.type_name, TypeName<T>()));
    }
    return static_cast<T*>(o.ptr.get());
  }

  // Sets the links that T declares (its parts' included) from the objects of
  // this graph, as population does for a registered object: for a component
  // made outside the graph, such as a part under test. Errors as population's,
  // naming `requester`.
  template <typename T>
  Error Wire(T& obj, std::string_view requester) const {
    return internal::InjectAll(&obj, requester, *this);
  }

  // Keys of the created objects in creation order ("ObjectGraph" not included).
  const std::vector<std::string>& CreationOrder() const { return order_; }

  // Releases the objects from the last created to the first: `Dispose()` when
  // the object has it, else `Close()` (result ignored). Writes "Disposed: ..."
  // and "Closed: ..." to the plain log.
  void DisposeAll();

 private:
  friend class ProviderGraph;
  ObjGraph() = default;

  // Stores `obj` under `key` and appends it to the creation order.
  void Add(const std::string& key, Object obj);
  // Runs Init() of every object in creation order and writes "Initiated: ...".
  void InitAll();

  std::map<std::string, Object, std::less<>> objs_;
  std::vector<std::string> order_;
};

}  // namespace mallsvc::util::obj_graph
