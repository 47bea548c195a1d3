// Nobility ranks of users and the addresses of their badges.
//
//   auto ranks = BatchRetrieveNobilityByUids(ctx, *db_readonly_quava, {uid});
//   std::string icon = GetNobilityIcon(level);  // "" outside 1..9
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "orm/quelm/executor.h"
#include "util/context.h"
#include "util/error.h"

namespace mallsvc::common::nobility {

// One user's rank.
struct Nobility {
  int64_t Uid = 0;
  int64_t NobilityLevel = 0;
};

// One badge: a level (1 to 9) and the full address of its image.
struct NobilityIcon {
  int64_t Level = 0;
  std::string Icon;
};

// The nine badges in level order, each address `icon_domain` + path.
std::vector<NobilityIcon> NewConfigList(std::string_view icon_domain);

// The badge address of `level`: `icon_domain` (the setting
// `nobility.icon_domain`) followed by the badge's path; "" for a level
// outside 1 to 9.
std::string GetNobilityIcon(int64_t level, std::string_view icon_domain);

// The ranks of the users of `uids` that have a `user_nobility` row, by user
// id; users without a row are absent and an empty list gives an empty map.
// Failure: InternalError "BatchRetrieveNobilityByUids" / "Batch Retrieve
// Nobility failed".
Result<std::map<uint64_t, Nobility>> BatchRetrieveNobilityByUids(const Context& ctx,
                                                                 orm::quelm::ContextExecutor& exec,
                                                                 const std::vector<uint64_t>& uids);

}  // namespace mallsvc::common::nobility
