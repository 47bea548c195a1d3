// Registration of the process's components under text keys.
//
// A `ProviderGraph` maps each key to a provider (a function of no arguments
// that makes one object) or to a ready value; a component (a type with a
// kName) is registered under its kName. `CreatePopulatedObjectGraph`
// then calls every provider once in ascending byte order of the keys, sets
// the links that each component declares in its descriptor (see object.h),
// runs `Init()` where present and writes the "Initiated:" line to the plain
// log.
//
//   ProviderGraph g = NewProviderGraph();
//   g.AddValue("Ctx", Context::Background())
//       .AddProvider("RedisCache", getRedisCache)
//       .Add(std::make_shared<ChipService>());  // key "ChipService"
//   std::unique_ptr<ObjGraph> objs = g.CreatePopulatedObjectGraph();
//
// Misuse throws Panic with the fatal start-up text; `main` ends the process
// with it.
#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "util/error.h"
#include "util/obj_graph/obj_graph.h"
#include "util/obj_graph/object.h"

namespace mallsvc::util::obj_graph {

namespace internal {

template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <typename T>
struct IsUniquePtr : std::false_type {};
template <typename T, typename D>
struct IsUniquePtr<std::unique_ptr<T, D>> : std::true_type {};

// The object made from a provider's result: a shared or unique pointer gives
// its pointee, any other value a new object holding it.
template <typename R>
Object ToObject(R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (IsSharedPtr<V>::value) {
    return MakeObject(std::forward<R>(result));
  } else if constexpr (IsUniquePtr<V>::value) {
    return MakeObject(std::shared_ptr<typename V::element_type>(std::move(result)));
  } else {
    return MakeObject(std::make_shared<V>(std::forward<R>(result)));
  }
}

// The type of the object made from a provider's result R.
template <typename R>
struct ObjectTypeOf {
  using type = std::remove_cvref_t<R>;
};
template <typename T>
struct ObjectTypeOf<std::shared_ptr<T>> {
  using type = T;
};
template <typename T, typename D>
struct ObjectTypeOf<std::unique_ptr<T, D>> {
  using type = T;
};

template <typename T>
struct IsStdFunction : std::false_type {};
template <typename Sig>
struct IsStdFunction<std::function<Sig>> : std::true_type {};

// True for a null function pointer, an empty std::function or nullptr.
template <typename F>
bool IsNilProvider(const F& f) {
  if constexpr (std::is_null_pointer_v<F>) {
    return true;
  } else if constexpr (std::is_pointer_v<F> || IsStdFunction<F>::value) {
    return !f;
  } else {
    return false;
  }
}

}  // namespace internal

class ProviderGraph {
 public:
  using Provider = std::function<Object()>;

  // Registers provider `f` (callable with no arguments, giving one object)
  // under `key`. Throws Panic "ProviderGraph: key <key> is already
  // registered" for a repeated key and "ProviderGraph: provider is nil" for
  // an empty `f`. Gives this graph, so that registrations chain.
  template <typename F>
  ProviderGraph& AddProvider(std::string key, F f) {
    CheckNewKey(key);
    if (internal::IsNilProvider(f)) throw Panic("ProviderGraph: provider is nil");
    if constexpr (!std::is_null_pointer_v<F>) {
      static_assert(std::is_invocable_v<F&>,
                    "funcToProvider: provider should't have input param: a provider is called "
                    "with no arguments; bind them in a lambda");
      static_assert(!std::is_void_v<std::invoke_result_t<F&>>,
                    "funcToProvider: provider should have only one output param: return the "
                    "object (a value or a shared_ptr)");
      providers_.emplace(std::move(key), [f = std::move(f)]() mutable {
        return internal::ToObject(std::invoke(f));
      });
    }
    return *this;
  }

  // Registers provider `f` of a component under the kName of the type it
  // makes, as AddProvider(key, f).
  template <typename F>
  ProviderGraph& AddProvider(F f) {
    using T = typename internal::ObjectTypeOf<std::invoke_result_t<F&>>::type;
    static_assert(Named<T>,
                  "the provider makes a type without `static constexpr std::string_view kName`: "
                  "add one, or register it under a key, AddProvider(\"Key\", f)");
    return AddProvider(std::string(T::kName), std::move(f));
  }

  // Registers `component` under its type's kName, as AddValue(key, component).
  template <Named T>
  ProviderGraph& Add(std::shared_ptr<T> component) {
    return AddValue(std::string(T::kName), std::move(component));
  }

  // Registers `value` under `key`; a shared_ptr registers the object it
  // points to. Throws Panic "ProviderGraph: key <key> is already registered"
  // for a repeated key. Gives this graph.
  template <typename T>
  ProviderGraph& AddValue(std::string key, T value) {
    CheckNewKey(key);
    Object obj = internal::ToObject(std::move(value));
    providers_.emplace(std::move(key), [obj = std::move(obj)] { return obj; });
    return *this;
  }

  // Creates every object (providers in ascending byte order of the keys),
  // sets every declared link, runs Init() in the same order and writes
  // "Initiated: <keys>" to the plain log. Throws Panic "shouldn't use the
  // key ObjectGraph" when that key was registered (after all providers ran)
  // and "ProviderGraph: CreatePopulatedObjectGraph:<reason>" when a link
  // cannot be set; a provider's or Init's own Panic goes through.
  std::unique_ptr<ObjGraph> CreatePopulatedObjectGraph() const;

 private:
  void CheckNewKey(const std::string& key) const;

  std::map<std::string, Provider> providers_;  // byte order of keys
};

// An empty graph.
ProviderGraph NewProviderGraph();

}  // namespace mallsvc::util::obj_graph
