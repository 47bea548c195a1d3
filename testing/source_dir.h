// The source tree, for tests that read its files (templates, schema, demo
// data) or run its scripts.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace mallsvc::testenv {

// $MALL_SOURCE_DIR, else the first folder above the running binary that
// holds config/mall.toml.in; empty when neither is found.
inline std::filesystem::path SourceDir() {
  if (const char* env = std::getenv("MALL_SOURCE_DIR"); env && *env) return env;
  for (auto dir = std::filesystem::read_symlink("/proc/self/exe").parent_path();
       dir != dir.parent_path(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "config/mall.toml.in")) return dir;
  }
  return {};
}

}  // namespace mallsvc::testenv
