/*
 * Exercises the object graph from registration to release. Tests register values or providers,
 * build the graph with CreatePopulatedObjectGraph, and compare linked pointers, recorded events,
 * captured log lines or the text of a Panic. The small components declared between the tests carry
 * kDeps descriptors or lifecycle hooks, so building a graph drives the injection templates and
 * hook detection of object.h. Hooks that record write to a vector owned by the test, which must
 * live as long as hooks can run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/log_capture.h"
#include "testing/matchers.h"
#include "util/context.h"
#include "util/obj_graph/provider_graph.h"

namespace mallsvc::util::obj_graph {
namespace {

using testenv::IsOk;
using testenv::PanicText;

struct Pool {
  int id = 0;
};

struct Beta;

// Alpha links Beta by type while Beta is only declared.
struct Alpha {
  static constexpr std::string_view kName = "Alpha";
  Context Ctx;
  Pool* DB = nullptr;
  Beta* B = nullptr;
  // Ctx receives a copy of the registered Context, while DB and B receive pointers. Pool has no
  // kName, so DB has to name its key; B is looked up under "Beta".
  static constexpr std::tuple kDeps{Inject("Ctx", &Alpha::Ctx), Inject("DB", &Alpha::DB),
                                    Inject<&Alpha::B>()};
};

struct Beta {
  static constexpr std::string_view kName = "Beta";
  Alpha* A = nullptr;
  ObjGraph* Graph = nullptr;
  std::vector<std::string>* events = nullptr;
  bool links_set_at_init = false;
  void Init() {
    // True only when both directions of the cycle are set before Init runs. Were hooks run while
    // objects were still being linked, Beta could see a null link here.
    links_set_at_init = A != nullptr && A->B == this;
    if (events) events->push_back("init Beta");
  }
  static constexpr std::tuple kDeps{Inject<&Beta::A>(), Inject("ObjectGraph", &Beta::Graph)};
};

TEST(ObjGraph, FillsLinksBetweenObjectsThatReferToEachOther) {
  testenv::LogCapture plain;
  ProviderGraph g = NewProviderGraph();
  auto ctx = Context::Background().WithValue("k", 7);
  // The registrations mix a plain value, a provider returning by value, a shared_ptr and a
  // provider returning a unique_ptr. The last two pass no key and are found below under their
  // kName.
  g.AddValue("Ctx", ctx)
      .AddProvider("DB", [] { return Pool{42}; })
      .Add(std::make_shared<Alpha>())
      .AddProvider([] { return std::make_unique<Beta>(); });
  std::unique_ptr<ObjGraph> objs = g.CreatePopulatedObjectGraph();

  auto* a = objs->Get<Alpha>("Alpha");
  auto* b = objs->Get<Beta>("Beta");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->B, b);
  EXPECT_EQ(b->A, a);
  ASSERT_NE(a->DB, nullptr);
  EXPECT_EQ(a->DB->id, 42);
  // Same address, not just an equal id: the link leads to the graph's own Pool and not to a copy.
  EXPECT_EQ(a->DB, objs->Get<Pool>("DB"));
  ASSERT_NE(a->Ctx.Value<int>("k"), nullptr);
  EXPECT_EQ(*a->Ctx.Value<int>("k"), 7);
  EXPECT_EQ(b->Graph, objs.get());
  EXPECT_EQ(objs->Get<ObjGraph>("ObjectGraph"), objs.get());
  EXPECT_TRUE(b->links_set_at_init);
  // Alpha has no Init, so the line lists Beta alone.
  EXPECT_EQ(plain.PlainTexts(), std::vector<std::string>{"Initiated: Beta"});
}

TEST(ObjGraph, CreatesInByteOrderOfKeys) {
  testenv::LogCapture plain;
  std::vector<std::string> made;
  // The returned lambda outlives this call, so it holds its own copy of key; made is taken by
  // reference and belongs to the test. Each object created this way is a std::string equal to its
  // key.
  auto maker = [&made](std::string key) {
    return [&made, key] {
      made.push_back(key);
      return key;
    };
  };
  ProviderGraph g = NewProviderGraph();
  g.AddProvider("b", maker("b")).AddProvider("B", maker("B")).AddProvider("a", maker("a"));
  g.AddProvider("_x", maker("_x")).AddProvider("Z9", maker("Z9"));
  std::unique_ptr<ObjGraph> objs = g.CreatePopulatedObjectGraph();
  // Byte values decide, not registration order or letter case: B is 66, Z 90, _ 95, a 97 and b 98.
  // So "Z9" comes before "_x", and both come before "a".
  std::vector<std::string> want = {"B", "Z9", "_x", "a", "b"};
  EXPECT_EQ(made, want);
  EXPECT_EQ(objs->CreationOrder(), want);
  EXPECT_EQ(*objs->Get<std::string>("a"), "a");
  // No object has Init: the line ends with the blank.
  EXPECT_EQ(plain.PlainTexts(), std::vector<std::string>{"Initiated: "});
}

// Has Dispose and Close together, so a "close" event from a Tracked would show that the wrong hook
// was chosen.
struct Tracked {
  std::string name;
  std::vector<std::string>* events;
  void Init() { events->push_back("init " + name); }
  void Dispose() { events->push_back("dispose " + name); }
  Error Close() {
    events->push_back("close " + name);
    return Error::New("ignored");
  }
};

// Without Dispose, release falls through to Close; without Init, it leaves no event while the
// graph is built.
struct Closable {
  std::string name;
  std::vector<std::string>* events;
  Error Close() {
    events->push_back("close " + name);
    return Error();
  }
};

TEST(ObjGraph, InitsInCreationOrderAndDisposesInReverse) {
  testenv::LogCapture plain;
  std::vector<std::string> events;
  ProviderGraph g = NewProviderGraph();
  // Registered as c, a, b, d, e but created as a, b, c, d, e. The int under e has no hooks and so
  // shows up in no event and no log line.
  g.AddValue("c", Tracked{"c", &events})
      .AddValue("a", Tracked{"a", &events})
      .AddValue("b", Closable{"b", &events})
      .AddValue("d", Closable{"d", &events})
      .AddValue("e", 5);
  std::unique_ptr<ObjGraph> objs = g.CreatePopulatedObjectGraph();
  EXPECT_EQ(events, (std::vector<std::string>{"init a", "init c"}));
  // Drops the init events so that the next comparison sees the release alone.
  events.clear();
  objs->DisposeAll();
  // Dispose wins over Close; Close's error is ignored.
  EXPECT_EQ(events, (std::vector<std::string>{"close d", "dispose c", "close b", "dispose a"}));
  // The log groups keys by hook, so it can't show that c was released between d and b; only the
  // events above prove the full reverse order d, c, b, a.
  EXPECT_EQ(plain.PlainTexts(),
            (std::vector<std::string>{"Initiated: a, c", "Disposed: c, a", "Closed: d, b"}));
}

TEST(ObjGraph, RegistrationFailuresPanicWithTheirText) {
  std::function<int()> empty_fn;
  int (*null_fn)() = nullptr;
  struct Case {
    std::string name;
    std::function<void(ProviderGraph&)> add;
    std::string want;
  };
  // The duplicate check covers values and providers alike, whichever comes first. The fourth case
  // breaks two rules at once, a taken key and an empty provider, and pins down that the key is
  // reported first.
  std::vector<Case> cases = {
      {"value twice", [](ProviderGraph& g) { g.AddValue("k", 1).AddValue("k", 2); },
       "ProviderGraph: key k is already registered"},
      {"provider after value",
       [](ProviderGraph& g) { g.AddValue("k", 1).AddProvider("k", [] { return 2; }); },
       "ProviderGraph: key k is already registered"},
      {"value after provider",
       [](ProviderGraph& g) { g.AddProvider("k", [] { return 2; }).AddValue("k", 1); },
       "ProviderGraph: key k is already registered"},
      {"duplicate checked before nil",
       [&](ProviderGraph& g) { g.AddValue("k", 1).AddProvider("k", empty_fn); },
       "ProviderGraph: key k is already registered"},
      {"empty std::function", [&](ProviderGraph& g) { g.AddProvider("k", empty_fn); },
       "ProviderGraph: provider is nil"},
      {"null function pointer", [&](ProviderGraph& g) { g.AddProvider("k", null_fn); },
       "ProviderGraph: provider is nil"},
      {"nullptr", [](ProviderGraph& g) { g.AddProvider("k", nullptr); },
       "ProviderGraph: provider is nil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderGraph g = NewProviderGraph();
    // The panic comes from the registration call itself; no graph is created here. A new
    // ProviderGraph per case keeps key k free at the start.
    EXPECT_EQ(PanicText([&] { c.add(g); }), c.want);
  }
}

// No test registers "Nowhere", so this link fails at the key lookup.
struct NeedsMissing {
  Pool* P = nullptr;
  static constexpr std::tuple kDeps{Inject("Nowhere", &NeedsMissing::P)};
};
// Serves both outcomes: the type check fails when P holds an int, and the link is set when P holds
// a Pool.
struct NeedsPool {
  Pool* P = nullptr;
  static constexpr std::tuple kDeps{Inject("P", &NeedsPool::P)};
};
struct Gamma {
  static constexpr std::string_view kName = "Gamma";
};
struct NeedsGamma {
  Gamma* G = nullptr;
  static constexpr std::tuple kDeps{Inject<&NeedsGamma::G>()};
};
// A handle member, which takes the copying branch of InjectLink, where an object without a pointer
// is an error.
struct NeedsCtx {
  Context Ctx;
  static constexpr std::tuple kDeps{Inject("Ctx", &NeedsCtx::Ctx)};
};

TEST(ObjGraph, PopulationFailuresPanicWithTheirText) {
  testenv::LogCapture plain;
  struct Case {
    std::string name;
    std::function<void(ProviderGraph&)> add;
    std::vector<std::string> want_parts;  // the text begins with the first
  };
  // Registration succeeds in each case; the failure comes when links are set. The cases cover the
  // three errors of InjectLink: no such key, a key holding another type, and a handle whose object
  // is null.
  std::vector<Case> cases = {
      {"unregistered key",
       [](ProviderGraph& g) { g.AddValue("Needy", std::make_shared<NeedsMissing>()); },
       {"ProviderGraph: CreatePopulatedObjectGraph:Needy", "NeedsMissing", "Nowhere", "Pool*"}},
      {"unregistered component",
       [](ProviderGraph& g) { g.AddValue("Needy", std::make_shared<NeedsGamma>()); },
       {"ProviderGraph: CreatePopulatedObjectGraph:Needy", "NeedsGamma", "key Gamma", "Gamma*"}},
      {"component key holding another type",
       [](ProviderGraph& g) { g.AddValue("Gamma", Pool{}).AddValue("Needy", NeedsGamma{}); },
       {"ProviderGraph: CreatePopulatedObjectGraph:Needy", "key Gamma", "Gamma*", "holds"}},
      {"link of another type",
       [](ProviderGraph& g) { g.AddValue("P", 5).AddValue("Needy", NeedsPool{}); },
       {"ProviderGraph: CreatePopulatedObjectGraph:Needy", "NeedsPool", "key P", "Pool*",
        "holds int"}},
      {"handle of another type",
       [](ProviderGraph& g) { g.AddValue("Ctx", Pool{}).AddValue("Needy", NeedsCtx{}); },
       {"ProviderGraph: CreatePopulatedObjectGraph:Needy", "key Ctx", "mallsvc::Context",
        "holds mallsvc::util::obj_graph::(anonymous namespace)::Pool"}},
      {"handle from a provider that gave nothing",
       [](ProviderGraph& g) {
         // The shared_ptr is empty but still typed as Context, so the type check passes and the
         // null check is what fails.
         g.AddProvider("Ctx", [] {
            return std::shared_ptr<Context>();
          }).AddValue("Needy", NeedsCtx{});
       },
       {"ProviderGraph: CreatePopulatedObjectGraph:Needy", "key Ctx", "gave no object"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderGraph g = NewProviderGraph();
    c.add(g);
    std::string text = PanicText([&] { (void)g.CreatePopulatedObjectGraph(); });
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(text.rfind(c.want_parts[0], 0), 0u) << text;
    for (const std::string& part : c.want_parts) {
      EXPECT_NE(text.find(part), std::string::npos) << part << " not in: " << text;
    }
  }
  // Links are set before any Init runs, and the "Initiated" line comes after that, so a failed
  // population logs nothing.
  EXPECT_TRUE(plain.Lines().empty());
}

TEST(ObjGraph, ReservedKeyStopsAfterItsProviderRan) {
  testenv::LogCapture plain;
  bool called = false;
  ProviderGraph g = NewProviderGraph();
  // Registration accepts the reserved key. The clash is noticed only after all providers have run,
  // which is why called ends up true.
  g.AddProvider("ObjectGraph", [&called] {
    called = true;
    return 1;
  });
  EXPECT_EQ(PanicText([&] { (void)g.CreatePopulatedObjectGraph(); }),
            "shouldn't use the key ObjectGraph");
  EXPECT_TRUE(called);
}

TEST(ObjGraph, ProviderPanicStopsBeforeLaterProviders) {
  bool later_called = false;
  ProviderGraph g = NewProviderGraph();
  // Key a sorts before b, so its panic leaves the loop before b's provider is reached. The text
  // arrives unchanged, without the "ProviderGraph:" prefix that link errors get.
  g.AddProvider("a", []() -> int {
     throw Panic("fail to open db a");
   }).AddProvider("b", [&later_called] {
    later_called = true;
    return 1;
  });
  EXPECT_EQ(PanicText([&] { (void)g.CreatePopulatedObjectGraph(); }), "fail to open db a");
  EXPECT_FALSE(later_called);
}

TEST(ObjGraph, GetOfMissingKeyOrWrongTypePanics) {
  testenv::LogCapture plain;
  ProviderGraph g = NewProviderGraph();
  g.AddValue("n", 3).AddProvider("p", [] { return std::make_unique<Pool>(Pool{9}); });
  std::unique_ptr<ObjGraph> objs = g.CreatePopulatedObjectGraph();
  // The object is stored as the Pool itself, so it is fetched as Pool and not as a unique_ptr.
  EXPECT_EQ(objs->Get<Pool>("p")->id, 9);
  EXPECT_EQ(PanicText([&] { (void)objs->Get<int>("Server"); }), "ObjGraph: key Server not exists");
  EXPECT_EQ(PanicText([&] { (void)objs->GetObject("x"); }), "ObjGraph: key x not exists");
  // Get compares type ids exactly, so the key being present is not enough: n exists but holds an
  // int.
  EXPECT_EQ(PanicText([&] { (void)objs->Get<Pool>("n"); }),
            "ObjGraph: key n holds int, not mallsvc::util::obj_graph::(anonymous namespace)::Pool");
}

TEST(ObjGraph, SharedValueIsTheRegisteredObject) {
  testenv::LogCapture plain;
  auto pool = std::make_shared<Pool>(Pool{1});
  ProviderGraph g = NewProviderGraph();
  g.AddValue("P", pool).AddValue("Needy", NeedsPool{});
  std::unique_ptr<ObjGraph> objs = g.CreatePopulatedObjectGraph();
  // A shared_ptr value is registered as the object it points to, without a copy, so the graph and
  // the test see one Pool at one address.
  EXPECT_EQ(objs->Get<Pool>("P"), pool.get());
  EXPECT_EQ(objs->Get<NeedsPool>("Needy")->P, pool.get());
}

// A part held by value, with links of its own.
struct Part {
  Pool* DB = nullptr;
  Beta* B = nullptr;
  static constexpr std::tuple kDeps{Inject("DB", &Part::DB), Inject<&Part::B>()};
};

// Combines a link of its own with an embedded part, so one descriptor goes through both link
// injection and part injection.
struct Whole {
  Alpha* A = nullptr;
  Part part;
  static constexpr std::tuple kDeps{Inject<&Whole::A>(), Embed(&Whole::part)};
};

TEST(ObjGraph, EmbeddedPartsAndPartsMadeOutsideTheGraphGetTheirLinks) {
  testenv::LogCapture plain;
  ProviderGraph g = NewProviderGraph();
  // Alpha and Beta have dependencies too, and one unset link makes the whole build panic. That is
  // why Ctx is registered although neither Whole nor Part uses it.
  g.AddValue("Ctx", Context::Background())
      .AddValue("DB", std::make_shared<Pool>())
      .AddValue("Alpha", std::make_shared<Alpha>())
      .AddValue("Beta", std::make_shared<Beta>())
      .AddValue("Whole", std::make_shared<Whole>());
  std::unique_ptr<ObjGraph> objs = g.CreatePopulatedObjectGraph();
  auto* whole = objs->Get<Whole>("Whole");
  EXPECT_EQ(whole->A, objs->Get<Alpha>("Alpha"));
  EXPECT_EQ(whole->part.DB, objs->Get<Pool>("DB"));
  EXPECT_EQ(whole->part.B, objs->Get<Beta>("Beta"));

  Part outside;
  // Wire returns an Error where building a graph would panic, and it runs no Init. The links it
  // sets are borrowed, so outside must not be used after objs is gone.
  ASSERT_THAT(objs->Wire(outside, "outside"), IsOk());
  EXPECT_EQ(outside.DB, objs->Get<Pool>("DB"));
  EXPECT_EQ(outside.B, objs->Get<Beta>("Beta"));
}

// Two parts of one table: each element of the tuple gets its links.
struct OtherPart {
  Alpha* A = nullptr;
  Pool* Spare = nullptr;
  static constexpr std::tuple kDeps{Inject<&OtherPart::A>(), Inject("Spare", &OtherPart::Spare)};
};

// std::tuple has no kDeps; Embed accepts it as a tuple, and InjectPart then visits the elements in
// order, each with its own descriptor.
struct Table {
  std::tuple<Part, OtherPart> rows;
  static constexpr std::tuple kDeps{Embed(&Table::rows)};
};

TEST(ObjGraph, EachPartOfAnEmbeddedTupleGetsItsLinks) {
  testenv::LogCapture plain;
  // Builds the same registrations with or without "Spare", so the two runs differ in just the one
  // link.
  auto graph = [](bool with_spare) {
    ProviderGraph g = NewProviderGraph();
    g.AddValue("Ctx", Context::Background())
        .AddValue("DB", std::make_shared<Pool>())
        .AddValue("Alpha", std::make_shared<Alpha>())
        .AddValue("Beta", std::make_shared<Beta>())
        .AddValue("Table", std::make_shared<Table>());
    if (with_spare) g.AddValue("Spare", std::make_shared<Pool>());
    return g;
  };
  // The ProviderGraph is a temporary that ends with this statement; the created graph holds its
  // objects on its own.
  std::unique_ptr<ObjGraph> objs = graph(true).CreatePopulatedObjectGraph();
  // Binds by reference to the tuple inside the graph's Table, so the checks read the members that
  // were really linked.
  const auto& [part, other] = objs->Get<Table>("Table")->rows;
  EXPECT_EQ(part.DB, objs->Get<Pool>("DB"));
  EXPECT_EQ(part.B, objs->Get<Beta>("Beta"));
  EXPECT_EQ(other.A, objs->Get<Alpha>("Alpha"));
  EXPECT_EQ(other.Spare, objs->Get<Pool>("Spare"));

  // A link missing from the second part names the component and the key.
  std::string text = PanicText([&] { (void)graph(false).CreatePopulatedObjectGraph(); });
  EXPECT_NE(text.find("Table"), std::string::npos) << text;
  EXPECT_NE(text.find("key Spare"), std::string::npos) << text;
}

struct OnlyPart {
  Part part;
  static constexpr std::tuple kDeps{Embed(&OnlyPart::part)};
};

TEST(ObjGraph, AMissingLinkOfAPartNamesTheComponent) {
  testenv::LogCapture plain;
  ProviderGraph g = NewProviderGraph();
  // The component is registered under "Whole" though its type is OnlyPart. DB is found, then B
  // fails because "Beta" is absent. The requester passed down is still the key "Whole", while the
  // type named beside it is Part, the owner of the failing link.
  g.AddValue("DB", std::make_shared<Pool>()).AddValue("Whole", std::make_shared<OnlyPart>());
  std::string text = PanicText([&] { (void)g.CreatePopulatedObjectGraph(); });
  EXPECT_EQ(text.rfind("ProviderGraph: CreatePopulatedObjectGraph:", 0), 0u) << text;
  EXPECT_NE(text.find("Whole"), std::string::npos) << text;
  EXPECT_NE(text.find("key Beta"), std::string::npos) << text;
}

}  // namespace
}  // namespace mallsvc::util::obj_graph
