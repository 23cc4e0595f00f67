# Checks that the stub's includes point down its layers: core/ includes nothing from ui/,
# install/ or payload/, and ui/ and install/ include nothing of each other. Every forbidden
# include is listed, then the script fails with their number.
#
#   cmake -DSTUB_DIR=<the stub's source folder> -P check_includes.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT IS_DIRECTORY "${STUB_DIR}/core")
  message(FATAL_ERROR "no core/ folder under STUB_DIR='${STUB_DIR}'")
endif()

set(forbidden_core ui install payload)
set(forbidden_ui install)
set(forbidden_install ui)

file(GLOB_RECURSE sources RELATIVE "${STUB_DIR}" "${STUB_DIR}/*.h" "${STUB_DIR}/*.cpp")
set(checked 0)
set(violations 0)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(NOT DEFINED forbidden_${folder})
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${STUB_DIR}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" target "${line}")
    # A path that climbs out of the including file's folder names the folder it lands in.
    string(REGEX REPLACE "^(\\./|\\.\\./)+" "" target "${target}")
    string(REGEX MATCH "^[^/]+/" target_folder "${target}")
    string(REGEX REPLACE "/$" "" target_folder "${target_folder}")
    if(target_folder IN_LIST forbidden_${folder})
      message("${source}: includes ${target}, but ${folder}/ must not include ${target_folder}/")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no sources of core/, ui/ or install/ under '${STUB_DIR}'")
endif()
if(violations GREATER 0)
  message(FATAL_ERROR "${violations} forbidden includes (${checked} files checked)")
endif()
message("${checked} files checked, no forbidden include")
