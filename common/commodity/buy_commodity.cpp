/*
 * Makes the purchase error and the separator pattern on their first call and hands out the same
 * object afterwards.
 */
#include "common/commodity/buy_commodity.h"

namespace mallsvc::common::commodity {

const Error& ErrNotEnoughGoldbean() {
  static const Error err = Error::New("not enough goldbean");
  return err;
}

// style: contract name
const RE2& reSplit() {
  // Only blanks are taken as a run: three spaces are one separator, "; " is two.
  static const RE2 re(";| +|\n");
  return re;
}

}  // namespace mallsvc::common::commodity
