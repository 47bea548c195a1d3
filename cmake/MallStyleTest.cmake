# Checks the style check itself: each case plants one file in an empty tree,
# runs cmake/MallStyle.cmake over it and expects it to pass, or to fail with
# the given text in its output (and only that place).
#
#   cmake -DWORK_DIR=<scratch folder> -P cmake/MallStyleTest.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT WORK_DIR)
  message(FATAL_ERROR "usage: cmake -DWORK_DIR=<scratch folder> -P MallStyleTest.cmake")
endif()
set(check ${CMAKE_CURRENT_LIST_DIR}/MallStyle.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/MallPlanted.cmake)

# One case: the planted file, "" to pass or the text the failure must show,
# and the file's text.
set(n 0)
function(style_case file want text)
  math(EXPR n "${n} + 1")
  set(n ${n} PARENT_SCOPE)
  set(case_${n}_file "${file}" PARENT_SCOPE)
  set(case_${n}_want "${want}" PARENT_SCOPE)
  set(case_${n}_text "${text}" PARENT_SCOPE)
endfunction()

# Names.
style_case(mall/a.h "mall/a.h:2: lowerCamel name `fooBar`" [=[
struct S {
  int fooBar;
};
]=])
style_case(mall/a.h "mall/a.h:3: lowerCamel name `fooBar_`" [=[
class C {
 private:
  std::shared_ptr<rpc::Server> fooBar_;
};
]=])
style_case(mall/a.h "" [=[
struct S {
  int foo_bar = 0;
};
class C {
  std::map<int, std::string> foo_bar_;
};
]=])
style_case(util/a.h "" [=[
inline constexpr int kFooBar = 1;
struct S {
  static constexpr std::string_view kName = "s";
};
]=])
style_case(common/a.h "" [=[
// A row as the clients' JSON spells it.
struct Row {
  int64_t tabType = 0;  // style: contract name
};
]=])
style_case(common/a.h "common/a.h:3: lowerCamel name `shopTab`" [=[
struct Row {
  int64_t tabType = 0;  // style: contract name
  std::string shopTab;
};
]=])
style_case(mall/a.cpp "mall/a.cpp:2: lowerCamel name `userLang`" [=[
void F(const Viewer& viewer) {
  const std::string& userLang = viewer.user_lang;
}
]=])
style_case(mall/a.h "mall/a.h:1: lowerCamel name `grantWay`" [=[
Error Fill(const Row& row, std::string_view grantWay, MallBuyInfo& view);
]=])
style_case(mall/a.h "mall/a.h:2: lowerCamel name `bundleCids`" [=[
Bundles Of(const Context& ctx,
           const std::vector<uint64_t>& bundleCids) const;
]=])
style_case(util/a.h "util/a.h:3: lowerCamel name `httpRefusals`" [=[
struct Registerer {
  std::shared_ptr<platform::prometheus::CounterVec>
      httpRefusals;  // http_refused_total{status,reason}
};
]=])
style_case(mall/a.cpp "mall/a.cpp:1: lowerCamel name `itemRow`" [=[
for (const auto& itemRow : rows) {
}
]=])
style_case(mall/a.cpp "mall/a.cpp:1: lowerCamel name `cidOf`" [=[
auto [cidOf, n] = Split(rows);
]=])
# Functions, declared or defined.
style_case(util/a.h "util/a.h:3: lowerCamel function `isLogined`" [=[
struct AuthResult {
  // True with a token.
  bool isLogined() const { return true; }
};
]=])
style_case(util/a.cpp "util/a.cpp:1: lowerCamel function `checkSaltFailed`" [=[
bool AuthResult::checkSaltFailed(const Account& account,
                                 int n) const {
  return false;
}
]=])
style_case(util/a.h "util/a.h:1: lowerCamel function `langNames`" [=[
const std::map<std::string, std::string, std::less<>>& langNames();
]=])
style_case(util/a.h "util/a.h:2: lowerCamel function `reSplit`" [=[
const RE2&
reSplit() {
  return *re;
}
]=])
style_case(util/a.h "util/a.h:2: lowerCamel function `fooBar`" [=[
template <typename T>
[[nodiscard]] static T* fooBar(T x);
]=])
style_case(util/a.h "util/a.h:1: lowerCamel function `fooBar`" [=[
template <typename T> T fooBar(T x) { return x; }
]=])
style_case(util/a.h "util/a.h:1: lowerCamel function `fooBar`" [=[
struct S { int n = 0; Error fooBar(int n) const; };
]=])
# A name fixed outside the tree, marked on its line or on the line before.
style_case(common/a.h "" [=[
int64_t pluralNeq1(int64_t n);  // style: contract name
// The key of a user's profile in Redis.
// style: contract name
std::string getRedisQirProfileKey(int64_t uid);
// style: contract name
Result<std::string> authCode(std::string_view operation, std::string_view input,
                             std::string_view key, int64_t expiry);
]=])
# The marker covers its own line, or the one line after it alone.
style_case(common/a.h "common/a.h:4: lowerCamel function `getTimeEnd`" [=[
// style: contract name
std::string getLimitDataRedisKey(std::string_view big_area);

int64_t getTimeEnd(LimitType cycle, const Time& area_clock);
]=])
style_case(common/a.h "common/a.h:3: lowerCamel function `genderIMap`" [=[
// style: contract name
const std::map<GenderI, Gender>& genderMap();
const std::map<Gender, GenderI>& genderIMap();
]=])
# Calls are not declarations.
style_case(mall/a.cpp "" [=[
void F(const Context& ctx) {
  Use(fooBar(x));
  Error err = cache.HMSetExpire(ctx, getRedisQirProfileKey(uid), ProfileHashFields(out),
                                kProfileTTL);
  return fooBar(x);
  auto y = a.fooBar() + lp::getKey(2) * b->barBaz();
  Row row{ctx, fooBar(x)};
  redisFree(c);
  if (ready) fooBar(); else barBaz();
  std::string key =
      getLimitDataRedisKey(area);
  const bool both = ok &&
                    fooBar(x);
}
]=])
# Types, qualified names, constructors, comments and literals are not judged.
style_case(util/a.h "" [=[
class deviceInfo {
 public:
  explicit deviceInfo(int n);
  bool IsLogined() const;
};
deviceInfo::deviceInfo(int n) {}
bool deviceInfo::Decode() { return true; }
void F() { Use(Section::newArrival, PriceType::goldBean); }
// bool isLogined() const;
const char* kText = "bool isLogined() const;";
]=])
style_case(mall/a.cpp "" [=[
// int fooBar = 1;
/* int fooBar = 1;
   int barBaz = 2; */
const char* kText = "int fooBar = 1;";
const char* kJson = R"({
  int fooBar = 1;
})";
char c = ';'; int n = 1'000;
]=])
style_case(mall/a.cpp "mall/a.cpp:3: lowerCamel name `afterRaw`" [=[
const char* kJson = R"x(
  "a")"
)x"; int afterRaw = 1;
]=])
style_case(mall/a.cpp "mall/a.cpp:2: lowerCamel name `afterComment`" [=[
/* int fooBar;
   done */ int afterComment = 1;
]=])
style_case(mall/a.pb.h "" [=[
struct S { int fooBar; };
]=])
style_case(tools/a.cpp "" [=[
int fooBar = 1;
]=])

# Assertions.
style_case(util/a_test.cpp "util/a_test.cpp:3: silent assertion `EXPECT_TRUE(err)`" [=[
TEST(A, B) {
  Error err = Run();
  EXPECT_TRUE(err);
}
]=])
style_case(util/a_test.cpp "util/a_test.cpp:2: silent assertion `ASSERT_TRUE(res.ok())`" [=[
TEST(A, B) {
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(*res, 7);
}
]=])
style_case(util/a_test.cpp "util/a_test.cpp:1: silent assertion `EXPECT_FALSE(r.ok())`" [=[
EXPECT_FALSE(r.ok());
EXPECT_EQ(other.error().Text(), "boom");
]=])
style_case(util/a_test.cpp "util/a_test.cpp:1: silent assertion `EXPECT_TRUE(x.error())`" [=[
EXPECT_TRUE(x.error());
]=])
style_case(util/a_test.cpp "util/a_test.cpp:1: silent assertion `EXPECT_FALSE(!save_err)`" [=[
EXPECT_FALSE(!save_err);
]=])
style_case(util/a_test.cpp "util/a_test.cpp:1: silent assertion `EXPECT_FALSE(" [=[
EXPECT_FALSE(
    db.Query(ctx, "SELECT 1").ok());
EXPECT_EQ(rows, 1);
]=])
style_case(util/a_test.cpp "" [=[
TEST(A, B) {
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "boom");
  EXPECT_TRUE(err);  // the next line says which
  EXPECT_THAT(err, IsError(ErrNoRows()));
  ASSERT_FALSE(
      r.ok());
  EXPECT_THAT(r, HasErrorText("boom"));
  ASSERT_TRUE(r.ok()) << r.error().Text();
}
]=])
style_case(util/a_test.cpp "" [=[
EXPECT_THAT(err, HasErrorText("boom"));
ASSERT_THAT(model.Insert(ctx, db), IsOk());
EXPECT_THAT(Call(), IsRpcError("unauthenticated", "Auth Failed"));
EXPECT_TRUE(scope.ClientLeft());
ASSERT_TRUE(c.connected());
EXPECT_FALSE(*a == *b);
]=])
# A call of a function that returns an Error, unless a namesake returns a
# truth value.
style_case(util/a_test.cpp "util/a_test.cpp:4: silent assertion `EXPECT_FALSE(store.Save(1))`" [=[
class Store {
  Error Save(int n);
};
EXPECT_FALSE(store.Save(1));
]=])
style_case(util/a_test.cpp "" [=[
Error Send(const Message& m);
bool Send(std::string_view data);
EXPECT_TRUE(c.Send("x"));
]=])

set(failures)
foreach(i RANGE 1 ${n})
  set(file "${case_${i}_file}")
  set(want "${case_${i}_want}")
  set(tree ${WORK_DIR}/case${i})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/${file} "${case_${i}_text}")
  # A failing case fails at its one place only.
  mall_judge_planted(${check} MALL_STYLE_ROOT ${tree} "case ${i} (${file})" "${want}"
                     "\n  1 place\\(s\\) against")
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
mall_planted_report("style check" ${n} "${failures}")
