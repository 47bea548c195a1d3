/*
 * Forwards plan-key building to the shared table code and owns the sync-failure error, one
 * function-local static whose address stays the same for every caller.
 */
#include "mall/models/zorvan/quelm_types.h"

#include "orm/table/statements.h"

namespace mallsvc::models::zorvan {

std::string makeCacheKey(const orm::quelm::Columns& cols,
                         const std::vector<std::string>& non_zero_defaults) {
  return orm::table::MakeCacheKey(cols.Kind, cols.Cols, non_zero_defaults);
}

const Error& ErrSyncFail() {
  static const Error kErr = Error::New("zorvan: failed to synchronize data after insert");
  return kErr;
}

}  // namespace mallsvc::models::zorvan
