// Created objects of the object graph and the dependency descriptors of
// components.
//
// A component names the objects it needs in one static descriptor of
// (key, member pointer) pairs. A member is a non-owning link `T*` to the
// object registered under the key (the graph owns every object), or a
// copyable handle `T` (such as a `Context`) that receives a copy. A link to
// a component (a type with `static constexpr std::string_view kName`) takes
// its key from that kName; links to other types (a database handle, the Redis
// client) and handles name theirs:
//
//   struct ChipService {
//     static constexpr std::string_view kName = "ChipService";
//     orm::quelm::ContextExecutor* DBReadOnlyZorvan = nullptr;
//     service::MallModel* MallModel = nullptr;
//     static constexpr std::tuple kDeps{
//         obj_graph::Inject("DBReadOnlyZorvan", &ChipService::DBReadOnlyZorvan),
//         obj_graph::Inject<&ChipService::MallModel>()};  // key "MallModel"
//   };
//
// A member held by value whose own type declares `kDeps` is a part of the
// component: `Embed(&MallService::formatter)` sets the part's links from the
// same graph, so a part's wiring is written once, in the part. A std::tuple
// of such parts is a part too (a table of rows, each with its links).
//
// An object may also have `void Init()` (run once all links are set), and
// `void Dispose()` or `Close()` (run when the graph releases it: Dispose()
// when it has one, else Close()); the graph finds them at compile time.
#pragma once

#include <boost/core/demangle.hpp>
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "util/error.h"

namespace mallsvc::util::obj_graph {

// Components declare `static constexpr std::string_view kName`: the key they
// are registered and linked under.
template <typename T>
concept Named = requires {
  { T::kName } -> std::convertible_to<std::string_view>;
};

// One dependency of component C under a named key: the key of the object
// and the member that receives it.
template <typename C, typename M>
struct Dep {
  std::string_view key;
  M C::*member;
  constexpr std::string_view Key() const { return key; }
};

// One dependency whose key is the kName of the linked type. The key is read
// when the links are set, so the descriptor may name a type that is only
// declared where the descriptor stands.
template <auto Member>
struct ByType;
template <typename C, typename M, M C::*Member>
struct ByType<Member> {
  static constexpr M C::*member = Member;
  static constexpr std::string_view Key() {
    using T = std::remove_cv_t<std::remove_pointer_t<M>>;
    static_assert(std::is_pointer_v<M>,
                  "Inject<&C::member>() links a component T*: name the key of a handle, "
                  "Inject(\"Key\", &C::member)");
    static_assert(Named<T>,
                  "the linked type has no `static constexpr std::string_view kName`: add one, or "
                  "name the key of a handle, Inject(\"Key\", &C::member)");
    return T::kName;
  }
};

// A descriptor entry under a named key, for a link to a type without kName
// or a handle: `Inject("RedisCache", &APIGetList::RedisCache)`.
template <typename C, typename M>
constexpr Dep<C, M> Inject(std::string_view key, M C::*member) {
  return Dep<C, M>{key, member};
}

// A descriptor entry for a link to a component, keyed by its kName:
// `Inject<&ChipService::MallModel>()`.
template <auto Member>
constexpr ByType<Member> Inject() {
  return {};
}

// Components declare `static constexpr std::tuple kDeps{...}`.
template <typename T>
concept HasDeps = requires {
  T::kDeps;
};

// A descriptor entry for a part of component C held by value: the graph sets
// the links that the part's type declares.
template <typename C, typename P>
struct Part {
  P C::*member;
};

template <typename T>
struct IsTuple : std::false_type {};
template <typename... T>
struct IsTuple<std::tuple<T...>> : std::true_type {};

// A type that declares kDeps, or a std::tuple of such types.
template <typename P>
concept Embeddable = HasDeps<P> || IsTuple<P>::value;

// `Embed(&MallService::formatter)`.
template <typename C, typename P>
constexpr Part<C, P> Embed(P C::*member) {
  static_assert(Embeddable<P>,
                "an embedded part must declare its own kDeps, or be a std::tuple of such parts");
  return Part<C, P>{member};
}

// Readable name of type T ("mallsvc::util::mysql_util::Pool"). A type whose
// compiler name is not readable (one with a text among its template
// arguments) gives its own with `static std::string TypeName()`.
template <typename T>
std::string TypeName() {
  if constexpr (requires {
                  { T::TypeName() } -> std::convertible_to<std::string>;
                }) {
    return T::TypeName();
  } else {
    return boost::core::demangle(typeid(T).name());
  }
}

// The graph of created objects (obj_graph.h).
class ObjGraph;

// One created object, with what the graph may do with it.
struct Object {
  std::shared_ptr<void> ptr;  // owns the object; may be null
  std::type_index type = typeid(void);
  std::string type_name;
  // Sets the links of the object from `graph`; gives an error naming
  // `requester` (the object's key), the key and the types. Null when the
  // object's type declares no dependencies.
  std::function<Error(std::string_view requester, const ObjGraph& graph)> inject;
  std::function<void()> init;     // Init(), or null
  std::function<void()> dispose;  // Dispose(), or null
  std::function<void()> close;    // Close() with its result ignored, or null
};

// Looks `key` up in `graph`; null when there is no such object.
const Object* FindObject(const ObjGraph& graph, std::string_view key);

namespace internal {

Error MissingKey(std::string_view requester, const std::string& requester_type,
                 std::string_view key, const std::string& field_type);
Error WrongType(std::string_view requester, const std::string& requester_type, std::string_view key,
                const std::string& field_type, const Object& found);
Error NullObject(std::string_view requester, const std::string& requester_type,
                 std::string_view key, const std::string& field_type);

// Sets member `dep.member` (of type M) of `obj` to the object under `dep.Key()`.
template <typename C, typename M, typename D>
Error InjectLink(C* obj, std::string_view requester, const D& dep, const ObjGraph& graph) {
  const std::string_view key = dep.Key();
  const Object* found = FindObject(graph, key);
  if constexpr (std::is_pointer_v<M>) {
    using T = std::remove_cv_t<std::remove_pointer_t<M>>;
    if (!found) return MissingKey(requester, TypeName<C>(), key, TypeName<T>() + "*");
    if (found->type != typeid(T)) {
      return WrongType(requester, TypeName<C>(), key, TypeName<T>() + "*", *found);
    }
    obj->*dep.member = static_cast<T*>(found->ptr.get());
  } else {
    static_assert(std::is_copy_assignable_v<M>,
                  "an injected member must be a link T* or a copyable handle such as Context");
    if (!found) return MissingKey(requester, TypeName<C>(), key, TypeName<M>());
    if (found->type != typeid(M)) {
      return WrongType(requester, TypeName<C>(), key, TypeName<M>(), *found);
    }
    if (!found->ptr) return NullObject(requester, TypeName<C>(), key, TypeName<M>());
    obj->*dep.member = *static_cast<const M*>(found->ptr.get());
  }
  return Error();
}

template <typename C, typename M>
Error InjectOne(C* obj, std::string_view requester, const Dep<C, M>& dep, const ObjGraph& graph) {
  static_assert(!Named<std::remove_cv_t<std::remove_pointer_t<M>>>,
                "a link to a component (a type with kName) is keyed by its kName: "
                "Inject<&C::member>()");
  return InjectLink<C, M>(obj, requester, dep, graph);
}
template <typename C, typename M, M C::*Member>
Error InjectOne(C* obj, std::string_view requester, const ByType<Member>& dep,
                const ObjGraph& graph) {
  return InjectLink<C, M>(obj, requester, dep, graph);
}

template <typename C>
Error InjectAll(C* obj, std::string_view requester, const ObjGraph& graph);

// Sets the links of a part, or of each part of a tuple in turn.
template <typename P>
Error InjectPart(P* part, std::string_view requester, const ObjGraph& graph) {
  if constexpr (IsTuple<P>::value) {
    return std::apply(
        [&](auto&... each) {
          Error err;
          ((err = err ? err : InjectPart(&each, requester, graph)), ...);
          return err;
        },
        *part);
  } else {
    return InjectAll(part, requester, graph);
  }
}

template <typename C, typename P>
Error InjectOne(C* obj, std::string_view requester, const Part<C, P>& part, const ObjGraph& graph) {
  return InjectPart(&(obj->*part.member), requester, graph);
}

template <typename C>
Error InjectAll(C* obj, std::string_view requester, const ObjGraph& graph) {
  return std::apply(
      [&](const auto&... deps) {
        Error err;
        ((err = err ? err : InjectOne(obj, requester, deps, graph)), ...);
        return err;
      },
      C::kDeps);
}

}  // namespace internal

// Wraps `p` (which may be null) as an Object of type T.
template <typename T>
Object MakeObject(std::shared_ptr<T> p) {
  Object o;
  o.type = typeid(T);
  o.type_name = TypeName<T>();
  if (T* raw = p.get()) {
    if constexpr (HasDeps<T>) {
      o.inject = [raw](std::string_view requester, const ObjGraph& graph) {
        return internal::InjectAll(raw, requester, graph);
      };
    }
    if constexpr (requires(T & t) { t.Init(); }) o.init = [raw] { raw->Init(); };
    if constexpr (requires(T & t) { t.Dispose(); }) o.dispose = [raw] { raw->Dispose(); };
    if constexpr (requires(T & t) { t.Close(); }) o.close = [raw] { (void)raw->Close(); };
  }
  o.ptr = std::move(p);
  return o;
}

}  // namespace mallsvc::util::obj_graph
