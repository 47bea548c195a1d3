/*
 * Serves files from one list of path and data views. The constructor sorts the list by path, and
 * both lookups walk it from the front. Folders are not stored: they are derived from the prefixes
 * of file paths.
 */
#include "util/embedded_files.h"

#include <algorithm>

namespace mallsvc::util {

namespace {

Error NotExist(std::string_view path) {
  return Error::New("open " + std::string(path) + ": file does not exist");
}

}  // namespace

// Only the views are copied, so the bytes behind them must outlive this set and the data that Open
// returns.
EmbeddedFiles::EmbeddedFiles(std::span<const EmbeddedFile> files)
    : files_(files.begin(), files.end()) {
  // Puts files of one sub-folder side by side, so ReadDir can drop repeats by checking its last
  // entry alone.
  std::sort(files_.begin(), files_.end(),
            [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.path < b.path; });
}

Result<std::vector<EmbeddedDirEntry>> EmbeddedFiles::ReadDir(std::string_view folder) const {
  const std::string prefix = std::string(folder) + "/";
  std::vector<EmbeddedDirEntry> out;
  for (const EmbeddedFile& f : files_) {
    if (!f.path.starts_with(prefix)) continue;
    std::string_view rest = f.path.substr(prefix.size());
    size_t slash = rest.find('/');
    EmbeddedDirEntry entry{std::string(rest.substr(0, slash)), slash != std::string_view::npos};
    if (!out.empty() && out.back().name == entry.name) continue;  // more files of one sub-folder
    out.push_back(std::move(entry));
  }
  if (out.empty()) return NotExist(folder);
  // Path order is not name order: "a.txt" comes before "a/x" because '.' sorts before '/', yet the
  // name "a" comes before "a.txt".
  std::sort(out.begin(), out.end(),
            [](const EmbeddedDirEntry& a, const EmbeddedDirEntry& b) { return a.name < b.name; });
  return out;
}

Result<EmbeddedEntry> EmbeddedFiles::Open(std::string_view path) const {
  const std::string prefix = std::string(path) + "/";
  for (const EmbeddedFile& f : files_) {
    if (f.path == path) return EmbeddedEntry{std::string(path), false, f.data};
    if (f.path.starts_with(prefix)) return EmbeddedEntry{std::string(path), true, {}};
  }
  return NotExist(path);
}

}  // namespace mallsvc::util
