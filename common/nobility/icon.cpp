/*
 * Joins a caller's domain to a fixed path per level; the single-level lookup searches the full
 * list, so both give the same address.
 */
#include <array>

#include "common/nobility/nobility.h"

namespace mallsvc::common::nobility {

namespace {

// The order is the data: index plus one is the level, so Knight1 at index 0 is level 1 and
// Emperor1 at index 8 is level 9. An entry put in the middle would renumber those after it.
constexpr std::array<std::string_view, 9> kBadgePaths{
    "/static/nobility/user_nobility/nobility/Knight1.png",
    "/static/nobility/user_nobility/nobility/Baron1.png",
    "/static/nobility/user_nobility/nobility/Viscount1.png",
    "/static/nobility/user_nobility/nobility/Earl1.png",
    "/static/nobility/user_nobility/nobility/Marquis1.png",
    "/static/nobility/user_nobility/nobility/Duke1.png",
    "/static/nobility/user_nobility/nobility/Prince1.png",
    "/static/nobility/user_nobility/nobility/King1.png",
    "/static/nobility/user_nobility/nobility/Emperor1.png",
};

}  // namespace

std::vector<NobilityIcon> NewConfigList(std::string_view icon_domain) {
  std::vector<NobilityIcon> list;
  list.reserve(kBadgePaths.size());
  for (size_t i = 0; i < kBadgePaths.size(); ++i) {
    list.push_back(
        {static_cast<int64_t>(i + 1), std::string(icon_domain) + std::string(kBadgePaths[i])});
  }
  return list;
}

std::string GetNobilityIcon(int64_t level, std::string_view icon_domain) {
  // Settles out-of-range levels before the list is built.
  if (level < 1 || level > static_cast<int64_t>(kBadgePaths.size())) return "";
  for (const NobilityIcon& icon : NewConfigList(icon_domain)) {
    if (icon.Level == level) return icon.Icon;
  }
  return "";
}

}  // namespace mallsvc::common::nobility
