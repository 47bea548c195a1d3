/*
 * Reads the rank rows of a list of users with one query and turns them into a map by user id; a
 * failed read returns a wrapped error and no partial map.
 */
#include "common/nobility/nobility.h"

#include "common/nobility/models/quava/user_nobility.h"
#include "util/error_util/internal_error.h"

namespace mallsvc::common::nobility {

Result<std::map<uint64_t, Nobility>> BatchRetrieveNobilityByUids(
    const Context& ctx, orm::quelm::ContextExecutor& exec, const std::vector<uint64_t>& uids) {
  namespace qv = models::quava;
  auto rows =
      qv::UserNobilities({qv::UserNobilityWhere[&qv::UserNobility::UID].IN(uids)}).All(ctx, exec);
  if (!rows.ok()) {
    return util::error_util::InternalError(ctx, "BatchRetrieveNobilityByUids",
                                           "Batch Retrieve Nobility failed", rows.error(), uids);
  }
  std::map<uint64_t, Nobility> out;
  for (const auto& row : *rows) {
    // Keyed by the row's uid, so a user listed twice in `uids` still has one entry.
    out[row->UID] = Nobility{static_cast<int64_t>(row->UID), row->Level};
  }
  return out;
}

}  // namespace mallsvc::common::nobility
