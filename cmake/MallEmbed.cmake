# Builds read-only files into the executable.
#
#   mall_embed_folder(<out_var> DIR <folder> FUNCTION <namespace::Function>)
#     Generates a C++ source that defines
#       const mallsvc::util::EmbeddedFiles& <namespace::Function>();
#     holding every file below <folder> under the path "<folder name>/<relative path>",
#     and sets <out_var> to that source, to be added to a library
#     (mall_folder_library's EXTRA_SOURCES). The source is rebuilt when a file changes;
#     adding or removing a file re-runs CMake.

set(MALL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_files.cmake)

function(mall_embed_folder out_var)
  cmake_parse_arguments(ARG "" "DIR;FUNCTION" "" ${ARGN})
  if(NOT ARG_DIR OR NOT ARG_FUNCTION)
    message(FATAL_ERROR "mall_embed_folder: DIR and FUNCTION are required")
  endif()
  get_filename_component(dir ${ARG_DIR} ABSOLUTE)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*)
  string(REGEX REPLACE "[^A-Za-z0-9_]" "_" stem ${ARG_FUNCTION})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DFUNCTION=${ARG_FUNCTION} -DOUT=${out}
            -P ${MALL_EMBED_SCRIPT}
    DEPENDS ${files} ${MALL_EMBED_SCRIPT}
    COMMENT "Embedding ${dir}"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
