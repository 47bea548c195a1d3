#include "common/commodity/convert.h"

#include <cmath>

namespace mallsvc::common::commodity {

double CommodityPriceToGoldbean(double commodity_price) {
  // std::round rounds halves away from zero and keeps the sign of zero.
  return std::round(commodity_price / 5);
}

}  // namespace mallsvc::common::commodity
