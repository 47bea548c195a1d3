/*
 * Splits a commodity's colon-separated tag text into numbers and turns each into a tag with an
 * icon. HandleTags supplies the callback that ForEachTagId runs after each successful parse, while
 * LocalizeTags separately picks the icon text for one language. No state is kept between calls.
 */
#include "mall/business/service/commodity_tags.h"

#include "mall/business/service/strconv.h"

namespace mallsvc::business::service {

Error ForEachTagId(std::string_view tags_string,
                   const std::function<void(std::string_view, uint32_t)>& each) {
  if (tags_string.empty() || tags_string == "0") return {};
  size_t start = 0;
  while (true) {
    const size_t colon = tags_string.find(':', start);
    // Without a further colon the length is npos minus start, which substr cuts to the rest of the
    // text.
    std::string_view part = tags_string.substr(start, colon - start);
    Result<uint32_t> id = ParseDecimalUint32(part);
    if (!id.ok()) return id.error();
    each(part, *id);
    // This must come before the step below: npos + 1 wraps to 0 and would restart the text.
    if (colon == std::string_view::npos) return {};
    start = colon + 1;
  }
}

std::string LocalizeTags(const models::zorvan::ZVCommodityTag& tag, std::string_view language) {
  const std::optional<std::string>* icon = nullptr;
  if (language == "zh_cn") return tag.Icon;
  if (language == "zh_tw") icon = &tag.IconZHTW;
  if (language == "en") icon = &tag.IconEn;
  if (language == "id") icon = &tag.IconID;
  if (language == "th") icon = &tag.IconTH;
  if (language == "pt") icon = &tag.IconPT;
  return icon == nullptr ? std::string() : icon->value_or("");
}

Error HandleTags(std::string_view tags_string, const std::map<uint64_t, std::string>& tag_icons,
                 std::vector<Tags>& out) {
  return ForEachTagId(tags_string, [&](std::string_view part, uint32_t id) {
    Tags& tag = out.emplace_back();
    tag.set_id(std::string(part));
    // The lookup uses the number, so "007" finds the icon of 7 while keeping its written id.
    if (auto it = tag_icons.find(id); it != tag_icons.end()) tag.set_icon(it->second);
  });
}

}  // namespace mallsvc::business::service
