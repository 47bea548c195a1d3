// The display amount of a stored price.
#pragma once

namespace mallsvc::common::commodity {

// The amount shown for a stored price: `commodity_price` / 5, rounded to the
// nearest whole number with halves away from zero, sign kept (a quotient in
// (-0.5, 0) gives -0.0); a value that is not finite comes back unchanged.
//   CommodityPriceToGoldbean(13) == 3, CommodityPriceToGoldbean(12.5) == 3.
double CommodityPriceToGoldbean(double commodity_price);

}  // namespace mallsvc::common::commodity
