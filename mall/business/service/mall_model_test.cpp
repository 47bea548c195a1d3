#include "mall/business/service/mall_model.h"

#include <gtest/gtest.h>

#include "util/config.h"

namespace mallsvc::business::service {
namespace {

TEST(MallModel, BaseUrlDependsOnWhetherTheImageHasAStyle) {
  util::Config().SetForTest({{"image.image_domain", "https://img.example/"},
                             {"image.image_proxy_domain", "https://proxy.example/"}});
  MallModel model;
  EXPECT_EQ(model.GetBaseUrl(""), "https://img.example/");
  EXPECT_EQ(model.GetBaseUrl("w_120"), "https://proxy.example/");
  EXPECT_EQ(model.GetBaseUrl(" "), "https://proxy.example/");

  // Read at every call: a later change shows at once.
  util::Config().SetForTest({{"image.image_domain", "https://other.example/"}});
  EXPECT_EQ(model.GetBaseUrl(""), "https://other.example/");
  EXPECT_EQ(model.GetBaseUrl("w_120"), "");
  util::Config().SetForTest({});
}

}  // namespace
}  // namespace mallsvc::business::service
