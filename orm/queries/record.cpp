/*
 * Resolves result column names to field paths, falling back to a linear search for qualified keys.
 */
#include "orm/queries/record.h"

namespace mallsvc::orm::queries {

std::vector<int> BindMapping(const StructMapping& mapping, std::span<const std::string> columns) {
  std::vector<int> paths;
  paths.reserve(columns.size());
  for (const std::string& col : columns) {
    if (auto it = mapping.find(col); it != mapping.end()) {
      paths.push_back(it->second);
      continue;
    }
    int found = -1;
    // Column "id" matches key "tag.id" but not "uid"; requiring a longer key keeps the index of
    // the dot from wrapping.
    for (const auto& [key, path] : mapping) {
      if (key.size() > col.size() && key.ends_with(col) &&
          key[key.size() - col.size() - 1] == '.') {
        found = path;
        break;
      }
    }
    paths.push_back(found);
  }
  return paths;
}

}  // namespace mallsvc::orm::queries
