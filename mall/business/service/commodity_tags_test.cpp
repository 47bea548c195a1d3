// A tag's icon in each language and the tags of one commodity.
#include "mall/business/service/commodity_tags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mallsvc::business::service {
namespace {

// Each column holds a different file name, so a mix-up of two languages shows. Codes must match
// exactly: "cn" and "EN" get nothing, and an unknown code does not fall back to the "zh_cn" icon.
TEST(CommodityTags, LocalizeTagsPicksTheLanguagesIcon) {
  models::zorvan::ZVCommodityTag tag;
  tag.Icon = "cn.png";
  tag.IconZHTW = "tw.png";
  tag.IconEn = "en.png";
  tag.IconID = "id.png";
  tag.IconTH = "th.png";
  tag.IconPT = std::nullopt;
  struct Case {
    std::string lang;
    std::string icon;
  };
  for (const Case& c : std::vector<Case>{{"zh_cn", "cn.png"},
                                         {"zh_tw", "tw.png"},
                                         {"en", "en.png"},
                                         {"id", "id.png"},
                                         {"th", "th.png"},
                                         {"pt", ""},  // NULL
                                         {"es", ""},
                                         {"ar", ""},
                                         {"cn", ""},
                                         {"EN", ""},
                                         {"", ""}}) {
    SCOPED_TRACE(c.lang);
    EXPECT_EQ(LocalizeTags(tag, c.lang), c.icon);
  }
}

// "0" means no tags only as the whole text; in "0:1" it is an ordinary id without an icon.
// Repeated ids stay repeated. 4294967296 is 2^32, one more than the largest id that fits.
TEST(CommodityTags, HandleTagsOfOneCommodity) {
  const std::map<uint64_t, std::string> icons = {{1, "one.png"}, {7, "seven.png"}};
  struct Case {
    std::string tag_ids;
    std::vector<std::pair<std::string, std::string>> tags;  // id as written, icon
    bool fails;
  };
  for (const Case& c : std::vector<Case>{
           {"", {}, false},
           {"0", {}, false},
           {"1", {{"1", "one.png"}}, false},
           {"1:2", {{"1", "one.png"}, {"2", ""}}, false},
           {"007:1:1", {{"007", "seven.png"}, {"1", "one.png"}, {"1", "one.png"}}, false},
           {"0:1", {{"0", ""}, {"1", "one.png"}}, false},
           {"1::2", {{"1", "one.png"}}, true},
           {"1:", {{"1", "one.png"}}, true},
           {":1", {}, true},
           {"1:x:7", {{"1", "one.png"}}, true},
           {"4294967296", {}, true},
           {"-1", {}, true},
           {" 1", {}, true},
       }) {
    SCOPED_TRACE(c.tag_ids);
    std::vector<Tags> tags;
    // A fresh vector for each case, since HandleTags appends to what it is given.
    Error err = HandleTags(c.tag_ids, icons, tags);
    EXPECT_EQ(static_cast<bool>(err), c.fails) << err.Text();
    std::vector<std::pair<std::string, std::string>> got;
    for (const Tags& t : tags) {
      got.emplace_back(t.id(), t.icon());
      EXPECT_TRUE(t.name().empty());
      EXPECT_FALSE(t.has_remark());
    }
    // Compared for failing cases too: "1:x:7" must leave the tag of 1 and never reach 7.
    EXPECT_EQ(got, c.tags);
  }
  std::vector<Tags> tags;
  // The quoted text in the message is the failing part alone, here the empty one between the two
  // colons, not the whole tag text.
  EXPECT_EQ(HandleTags("1::2", icons, tags).Text(), "parsing \"\": invalid syntax");
}

}  // namespace
}  // namespace mallsvc::business::service
