// The tags of a commodity: its `tag_ids` text ("3:12"; "" and "0" name none)
// read as tag ids, a tag record's icon in one language, and the tags of one
// list item from the icons looked up. Pure functions of their arguments; the
// tag records themselves come from MallModel's tag lookup.
//
//   std::vector<Tags> tags;
//   if (Error err = HandleTags(row.TagIds, icons, tags); err) ...
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mall/models/zorvan/zv_commodity_tag.h"
#include "mall/server/protobuf/mall_commodity.pb.h"
#include "util/error.h"

namespace mallsvc::business::service {

// Calls `each` with every part of a `tag_ids` text and its number, in order;
// nothing for "" and "0". Stops at the first part that is not an unsigned
// 32-bit decimal number (an empty part included) and gives its parse error.
Error ForEachTagId(std::string_view tags_string,
                   const std::function<void(std::string_view, uint32_t)>& each);

// The icon of `tag` for `language`: "zh_cn" `icon`, "zh_tw", "en", "id",
// "th" and "pt" their own column (NULL as ""), any other code "".
std::string LocalizeTags(const models::zorvan::ZVCommodityTag& tag, std::string_view language);

// The tags of one commodity's `tag_ids` text ("3:12"; "" or "0" = none),
// in order, each with its id as written and its icon from `tag_icons` (""
// when absent). Error: the parse error of a part that is not an unsigned
// 32-bit decimal number (an empty part included), `out` holding the tags
// before it.
Error HandleTags(std::string_view tags_string, const std::map<uint64_t, std::string>& tag_icons,
                 std::vector<Tags>& out);

}  // namespace mallsvc::business::service
