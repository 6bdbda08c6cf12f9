# Writes OUT, a C++ source that holds the pattern pack: the text of each
# DIR/*.json, by file name, in name order. Run by the build whenever a file of
# patterns/ changes, so the tool carries the pack and needs no source tree at
# run time.
file(GLOB files "${DIR}/*.json")
list(SORT files)
set(body "")
foreach(file IN LISTS files)
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" text)
  string(FIND "${text}" ")quorvel_pack\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw string delimiter )quorvel_pack\"")
  endif()
  string(APPEND body "    {\"${name}\", R\"quorvel_pack(${text})quorvel_pack\"},\n")
endforeach()
file(WRITE "${OUT}.tmp"
"// Generated from patterns/*.json by tools/embed_patterns.cmake; do not edit.
#include \"pattern_pack.h\"

namespace quorvel::tools {

std::span<const PackFile> pack_files() {
  static constexpr PackFile kFiles[] = {
${body}  };
  return kFiles;
}

}  // namespace quorvel::tools
")
# Rewritten only when it changes, so that an unchanged pack compiles nothing.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.tmp" "${OUT}")
file(REMOVE "${OUT}.tmp")
