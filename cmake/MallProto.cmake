# Contract files (.proto) compiled by protoc into one static library.
#
#   mall_proto_library(<name> PROTOS <files...>)
#     Every file is compiled with the folders of all listed files on the
#     import path, so contracts import each other by bare file name. The
#     generated code goes to the same relative folder under the build tree:
#     util/shared_proto/shared.proto gives "util/shared_proto/shared.pb.h".
#     Generated code registers itself from static initialisers; a program
#     must reference each file's types so the linker keeps them.

function(mall_proto_library name)
  cmake_parse_arguments(ARG "" "" "PROTOS" ${ARGN})
  set(import_dirs)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(abs ${proto} ABSOLUTE BASE_DIR ${MALL_ROOT})
    get_filename_component(dir ${abs} DIRECTORY)
    list(APPEND import_dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES import_dirs)

  add_library(${name} STATIC)
  set(out_dirs)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(abs ${proto} ABSOLUTE BASE_DIR ${MALL_ROOT})
    get_filename_component(dir ${abs} DIRECTORY)
    file(RELATIVE_PATH rel ${MALL_ROOT} ${dir})
    set(out_dir ${CMAKE_BINARY_DIR}/${rel})
    file(MAKE_DIRECTORY ${out_dir})
    list(APPEND out_dirs ${out_dir})
    protobuf_generate(TARGET ${name} LANGUAGE cpp PROTOS ${abs} APPEND_PATH
                      IMPORT_DIRS ${import_dirs} PROTOC_OUT_DIR ${out_dir})
  endforeach()
  list(REMOVE_DUPLICATES out_dirs)
  # Generated files include each other by bare name.
  target_include_directories(${name} PUBLIC ${out_dirs} ${CMAKE_BINARY_DIR})
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf)
  # protoc's output is not ours to keep warning-free.
  target_compile_options(${name} PRIVATE -w)
endfunction()
