/*
 * Runs a table of texts through the decoder, comparing success for each and the panel image only
 * where decoding succeeds. The unlisted member "other" in the first text must not cause an error.
 */
#include "mall/business/service/commodity_extra.h"

#include <gtest/gtest.h>

namespace mallsvc::business::service {
namespace {

TEST(CommodityExtra, DecodesAnObjectAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    bool ok;
    const char* panel;
  };
  const Case cases[] = {
      {R"({"panel_image":"p.png","bubble_front_color":"#FFF","other":1})", true, "p.png"},
      {R"({})", true, ""},
      {"null", true, ""},  // no record: read as empty
      {R"({"panel_image":null})", true, ""},
      {"", false, ""},
      {"[1]", false, ""},
      {R"("x")", false, ""},
      {"{broken", false, ""},
      {R"({"panel_image":3})", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<CommodityExtra> e = DecodeCommodityExtra(c.text);
    // Has to be an ASSERT: on a mismatch it leaves the test before the result is dereferenced
    // below.
    ASSERT_EQ(e.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(e->panel_image, c.panel);
    }
  }
}

}  // namespace
}  // namespace mallsvc::business::service
