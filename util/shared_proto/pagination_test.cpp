/*
 * Checks the default size and the refusals of Check on requests built by hand.
 */
#include "util/shared_proto/pagination.h"

#include <gtest/gtest.h>

#include "testing/matchers.h"

namespace mallsvc::util::shared_proto {
namespace {

using testenv::HasErrorText;
using testenv::IsOk;

TEST(PaginationCheck, DefaultsAnEmptySize) {
  RequestPagination p;
  p.set_page(1);
  ASSERT_THAT(Check(&p, 20), IsOk());
  EXPECT_EQ(p.pagesize(), 20);
  // A size that is set stays, even at 25 times the default.
  p.set_pagesize(500);
  ASSERT_THAT(Check(&p, 20), IsOk());
  EXPECT_EQ(p.pagesize(), 500);
}

TEST(PaginationCheck, RefusesUnusableRequestsWithOneText) {
  struct Case {
    int32_t page, size, def;
  };
  // The first three rows break one condition each: page, size, default. The last breaks two and
  // still gives the same single text.
  for (const Case& c : {Case{0, 0, 20}, Case{1, -1, 20}, Case{1, 10, 0}, Case{-5, 10, -1}}) {
    SCOPED_TRACE(testing::Message() << c.page << " " << c.size << " " << c.def);
    RequestPagination p;
    p.set_page(c.page);
    p.set_pagesize(c.size);
    Error err = Check(&p, c.def);
    ASSERT_THAT(
        err,
        HasErrorText(
            "RequestPagination: Check: o.Page <= 0 || o.PageSize < 0 || defaultPageSize <= 0"));
    // A refusal must not have touched the size.
    EXPECT_EQ(p.pagesize(), c.size);
  }
}

}  // namespace
}  // namespace mallsvc::util::shared_proto
