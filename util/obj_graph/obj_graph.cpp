/*
 * Keeps created objects by key and runs their lifecycle hooks. Add feeds both a map for lookup and
 * a key list for order; InitAll walks that list forwards and DisposeAll backwards, so an object is
 * released before those created ahead of it. The error builders word the failures that link
 * injection returns as an Error, whereas GetObject throws a Panic for a missing key.
 */
#include "util/obj_graph/obj_graph.h"

#include <fmt/format.h>

#include "util/log.h"

namespace mallsvc::util::obj_graph {
namespace {

std::string JoinKeys(const std::vector<std::string>& keys) {
  return fmt::format("{}", fmt::join(keys, ", "));
}

}  // namespace

const Object* FindObject(const ObjGraph& graph, std::string_view key) { return graph.Find(key); }

namespace internal {

Error MissingKey(std::string_view requester, const std::string& requester_type,
                 std::string_view key, const std::string& field_type) {
  return Error::New(fmt::format("{} ({}) needs key {} as {}, but nothing is registered under it",
                                requester, requester_type, key, field_type));
}

Error WrongType(std::string_view requester, const std::string& requester_type, std::string_view key,
                const std::string& field_type, const Object& found) {
  return Error::New(fmt::format("{} ({}) needs key {} as {}, but it holds {}", requester,
                                requester_type, key, field_type, found.type_name));
}

// Needed for handles only: a link T* to a null object is simply set to null, but a handle is
// copied from the object and so must have one.
Error NullObject(std::string_view requester, const std::string& requester_type,
                 std::string_view key, const std::string& field_type) {
  return Error::New(fmt::format("{} ({}) needs key {} as {}, but its provider gave no object",
                                requester, requester_type, key, field_type));
}

}  // namespace internal

const Object* ObjGraph::Find(std::string_view key) const {
  auto it = objs_.find(key);
  // The pointer leads into a map node, which stays in place when other keys are added.
  return it == objs_.end() ? nullptr : &it->second;
}

const Object& ObjGraph::GetObject(std::string_view key) const {
  const Object* o = Find(key);
  if (!o) throw Panic(fmt::format("ObjGraph: key {} not exists", key));
  return *o;
}

void ObjGraph::Add(const std::string& key, Object obj) {
  objs_.insert_or_assign(key, std::move(obj));
  // Each key must be added once. A repeated key would replace the object yet be listed twice, and
  // its hooks would run twice.
  order_.push_back(key);
}

void ObjGraph::InitAll() {
  std::vector<std::string> inited;
  for (const std::string& key : order_) {
    const Object& o = objs_.at(key);
    if (o.init) {
      o.init();
      inited.push_back(key);
    }
  }
  log::Plain("Initiated: " + JoinKeys(inited));
}

void ObjGraph::DisposeAll() {
  std::vector<std::string> disposed;
  std::vector<std::string> closed;
  // Hooks stay set after they run, so a second call would run them again.
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    const Object& o = objs_.at(*it);
    if (o.dispose) {
      o.dispose();
      disposed.push_back(*it);
    } else if (o.close) {
      o.close();
      closed.push_back(*it);
    }
  }
  log::Plain("Disposed: " + JoinKeys(disposed));
  log::Plain("Closed: " + JoinKeys(closed));
}

}  // namespace mallsvc::util::obj_graph
