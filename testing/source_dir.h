// The source tree, for tests that read its files (templates, schema, demo
// data) or run its scripts:
//
//   std::ifstream schema(testenv::SourceDir() / "schema/demo.sql");
//
// The tree's path is compiled in when the build is configured, so tests find
// it wherever the build folder is and whatever folder they run in.
#pragma once

#include <filesystem>

namespace mallsvc::testenv {

// The absolute path of the source tree that this build was configured from.
// When that folder holds no config/mall.toml.in (the checkout was moved or
// removed since), prints what it looked for to standard error and aborts the
// test binary. Never throws.
const std::filesystem::path& SourceDir();

}  // namespace mallsvc::testenv
