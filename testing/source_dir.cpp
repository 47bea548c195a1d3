/*
 * Gives tests the path of the source tree, checked on first use for a file that must be in it.
 */
#include "testing/source_dir.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#ifndef MALL_SOURCE_DIR
#error "MALL_SOURCE_DIR (the source tree) is defined by testing/CMakeLists.txt"
#endif

namespace mallsvc::testenv {

const std::filesystem::path& SourceDir() {
  static const std::filesystem::path dir = [] {
    const std::filesystem::path source = MALL_SOURCE_DIR;
    std::error_code ec;
    // The error_code overload returns false where the lookup fails instead of throwing, so that
    // case too ends in the message and the abort.
    if (!std::filesystem::is_regular_file(source / "config/mall.toml.in", ec)) {
      std::fprintf(stderr,
                   "SourceDir: the source tree %s, which this build was configured from, holds "
                   "no config/mall.toml.in; configure the build again from the checkout\n",
                   source.c_str());
      std::abort();
    }
    return source;
  }();
  return dir;
}

}  // namespace mallsvc::testenv
