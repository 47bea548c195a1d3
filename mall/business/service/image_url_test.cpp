// Full addresses of stored images.
#include "mall/business/service/image_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mallsvc::business::service {
namespace {

TEST(ImageUrl, BaseIconAndStyle) {
  struct Case {
    std::string base, icon, style, want;
  };
  for (const Case& c : std::vector<Case>{
           {"https://img.example/", "202010/a.png", "head100",
            "https://img.example/202010/a.png!head100"},
           {"https://img.example/", "202010/a.png", "", "https://img.example/202010/a.png"},
           // No separator is added between base and path.
           {"https://b.example", "p.png", "", "https://b.examplep.png"},
           {"", "p.png", "s", "p.png!s"},
           // Only "http://" marks a full address, which takes no base.
           {"https://img.example/", "http://cdn.example/a.png", "", "http://cdn.example/a.png"},
           {"https://img.example/", "http://cdn.example/a.png", "s", "http://cdn.example/a.png!s"},
           {"https://img.example/", "https://cdn.example/a.png", "",
            "https://img.example/https://cdn.example/a.png"},
           {"https://img.example/", "", "head100", ""},
       }) {
    SCOPED_TRACE(c.base + " " + c.icon + " " + c.style);
    EXPECT_EQ(GetCommodityFullUrl(c.base, c.icon, c.style), c.want);
  }
}

}  // namespace
}  // namespace mallsvc::business::service
