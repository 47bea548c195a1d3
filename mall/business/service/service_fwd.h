// Forward declarations of the business services, which link to each other.
#pragma once

namespace mallsvc::business::service {

struct MallService;
struct MallBuyService;
struct MallModel;
struct BundleService;
struct LimitedPurchaseSvc;
struct MallDiscountService;
struct DataRecommendService;
struct MallGroupPurchaseService;
struct ChipService;

}  // namespace mallsvc::business::service
