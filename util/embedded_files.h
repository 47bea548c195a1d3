// Read-only files built into the executable.
//
// The CMake function `mall_embed_folder` turns a source folder into a
// generated source file that defines a function returning an
// `EmbeddedFiles` set; paths inside the set begin with the folder's name:
//
//   const util::EmbeddedFiles& files = EmbeddedTranslations();
//   auto entries = files.ReadDir("translations");   // en.po, es.po, ...
//   auto file = files.Open("translations/en.po");
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace mallsvc::util {

// One file of a set: its slash-separated path and its bytes.
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

// One entry of a folder listing.
struct EmbeddedDirEntry {
  std::string name;  // base name
  bool is_dir = false;
};

// An opened entry: a file with its bytes or a folder (no bytes).
struct EmbeddedEntry {
  std::string path;
  bool is_dir = false;
  std::string_view data;
};

class EmbeddedFiles {
 public:
  EmbeddedFiles() = default;
  explicit EmbeddedFiles(std::span<const EmbeddedFile> files);

  // The entries directly inside `folder`, in byte order of their names.
  // Error "open <folder>: file does not exist" when no file lies below it.
  Result<std::vector<EmbeddedDirEntry>> ReadDir(std::string_view folder) const;

  // The file or folder at `path`. Error "open <path>: file does not exist".
  Result<EmbeddedEntry> Open(std::string_view path) const;

 private:
  std::vector<EmbeddedFile> files_;  // sorted by path
};

}  // namespace mallsvc::util
