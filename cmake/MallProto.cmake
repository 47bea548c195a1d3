# Contract files (.proto) compiled by protoc into one static library.
#
#   mall_proto_library(<name> PROTOS <files...> [DEPS <proto libraries...>])
#     Every file is compiled with the folders of the library's files and of
#     the DEPS libraries' files (theirs included) on the import path, so
#     contracts import each other by bare file name; the library links DEPS.
#     The generated code goes to the same relative folder under the build
#     tree: util/shared_proto/shared.proto gives "util/shared_proto/shared.pb.h",
#     and the library stands on the floor of its files' folders (ctest
#     link_floors). Generated code registers itself from static initialisers;
#     a program must reference each file's types so the linker keeps them.

function(mall_proto_library name)
  cmake_parse_arguments(ARG "" "" "PROTOS;DEPS" ${ARGN})
  set(own_dirs)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(abs ${proto} ABSOLUTE BASE_DIR ${MALL_ROOT})
    get_filename_component(dir ${abs} DIRECTORY)
    list(APPEND own_dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES own_dirs)
  set(import_dirs ${own_dirs})
  foreach(dep IN LISTS ARG_DEPS)
    get_target_property(dep_dirs ${dep} MALL_PROTO_DIRS)
    list(APPEND import_dirs ${dep_dirs})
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
  mall_set_folders(${name} ${own_dirs})
  set_target_properties(${name} PROPERTIES MALL_PROTO_DIRS "${import_dirs}")
  # Generated files include each other by bare name.
  target_include_directories(${name} PUBLIC ${out_dirs} ${CMAKE_BINARY_DIR})
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf ${ARG_DEPS})
  # protoc's output is not ours to keep warning-free.
  target_compile_options(${name} PRIVATE -w)
endfunction()
