#include "common/commodity/convert.h"

#include <cmath>

namespace mallsvc::common::commodity {

double CommodityPriceToGoldbean(double commodityPrice) {
  // std::round rounds halves away from zero and keeps the sign of zero.
  return std::round(commodityPrice / 5);
}

}  // namespace mallsvc::common::commodity
