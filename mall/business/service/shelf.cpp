/*
 * Builds a shelf that keeps all the items it is given; the front-page limit cuts nothing and only
 * decides the flag for more.
 */
#include "mall/business/service/shelf.h"

#include <string>
#include <utility>

namespace mallsvc::business::service {

MallSubData MakeShelf(std::string_view title, Section section, std::vector<MallCommodity> items) {
  MallSubData shelf;
  shelf.set_title(std::string(title));
  shelf.set_section(section);
  // Exactly three items give false, four give true.
  shelf.set_hasmore(items.size() > kShelfFrontItems);
  for (MallCommodity& item : items) *shelf.add_data() = std::move(item);
  return shelf;
}

}  // namespace mallsvc::business::service
