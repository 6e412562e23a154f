# One static library per folder of src/ (orvex_<folder>), linking only the folders
# named below it. The same order is written to a file that the include check of the
# test run reads (cmake/check_include_order.cmake): the link alone cannot refuse an
# upward include of a header, since all of src/ is on every include path.

set_property(GLOBAL PROPERTY ORVEX_FOLDER_ORDER "")

# Records that `folder` may include the folders given after it (and all below them).
function(orvex_folder_order folder)
  string(JOIN "," below ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ORVEX_FOLDER_ORDER "${folder}:${below}")
endfunction()

# orvex_folder_library(<folder> [BELOW <folder>...] [LINK <target>...])
function(orvex_folder_library folder)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "BELOW;LINK")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  add_library(orvex_${folder} STATIC ${sources})
  target_include_directories(orvex_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  list(TRANSFORM ARG_BELOW PREPEND orvex_ OUTPUT_VARIABLE below_targets)
  target_link_libraries(orvex_${folder} PUBLIC ${below_targets} ${ARG_LINK})
  orvex_folder_order(${folder} ${ARG_BELOW})
endfunction()

function(orvex_write_folder_order file)
  get_property(order GLOBAL PROPERTY ORVEX_FOLDER_ORDER)
  list(JOIN order "\n" text)
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}\n" @ONLY)
endfunction()
