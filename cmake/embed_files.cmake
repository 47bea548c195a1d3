# Script mode (cmake -P): writes OUT, a C++ source that defines FUNCTION
# returning every file below DIR as a mallsvc::util::EmbeddedFiles set.
# Called by mall_embed_folder (MallEmbed.cmake).

if(NOT DIR OR NOT FUNCTION OR NOT OUT)
  message(FATAL_ERROR "embed_files.cmake needs -DDIR=, -DFUNCTION= and -DOUT=")
endif()
if(NOT FUNCTION MATCHES "^(.+)::([A-Za-z_][A-Za-z0-9_]*)$")
  message(FATAL_ERROR "FUNCTION must be namespace-qualified: ${FUNCTION}")
endif()
set(ns ${CMAKE_MATCH_1})
set(fn ${CMAKE_MATCH_2})

get_filename_component(base ${DIR} NAME)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${DIR} ${DIR}/*)
list(SORT files)

set(arrays "")
set(table "")
set(i 0)
foreach(rel IN LISTS files)
  file(READ ${DIR}/${rel} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  # Sixteen bytes per line; a final 0 keeps empty files legal.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const unsigned char kData${i}[] = {\n    ${bytes}0};\n")
  string(APPEND table
         "    {\"${base}/${rel}\", std::string_view(reinterpret_cast<const char*>(kData${i}), ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()

if(i EQUAL 0)
  set(files_expr "std::span<const mallsvc::util::EmbeddedFile>()")
  set(table_decl "")
else()
  set(files_expr "kFiles")
  set(table_decl "const mallsvc::util::EmbeddedFile kFiles[] = {\n${table}};\n")
endif()

set(content "// Generated from ${base}/ by embed_files.cmake; do not edit.
#include <span>
#include <string_view>

#include \"util/embedded_files.h\"

namespace {

${arrays}
${table_decl}
}  // namespace

namespace ${ns} {

const mallsvc::util::EmbeddedFiles& ${fn}() {
  static const mallsvc::util::EmbeddedFiles files(${files_expr});
  return files;
}

}  // namespace ${ns}
")

file(WRITE ${OUT} "${content}")
