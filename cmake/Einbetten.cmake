# tavik_einbetten(<target> <symbol> [WURZEL <folder>] <files...>)
#
# Compiles the given files into <target> as byte arrays, reachable through
# `tavik::basis::Eingebettet <symbol>()` (see basis/eingebettet.h), keyed by file name relative to
# WURZEL (default: the current source folder; files made by the build use the build folder). The
# generated source is rebuilt whenever a file changes.
function(tavik_einbetten target symbol)
  cmake_parse_arguments(A "" "WURZEL" "" ${ARGN})
  set(wurzel ${CMAKE_CURRENT_SOURCE_DIR})
  if(A_WURZEL)
    set(wurzel ${A_WURZEL})
  endif()
  set(ziel ${CMAKE_CURRENT_BINARY_DIR}/eingebettet_${symbol}.cpp)
  set(dateien ${A_UNPARSED_ARGUMENTS})
  add_custom_command(
    OUTPUT ${ziel}
    COMMAND ${CMAKE_COMMAND} -DZIEL=${ziel} -DSYMBOL=${symbol} -DWURZEL=${wurzel}
            "-DDATEIEN=${dateien}" -P ${PROJECT_SOURCE_DIR}/cmake/EinbettenSchreiben.cmake
    DEPENDS ${dateien} ${PROJECT_SOURCE_DIR}/cmake/EinbettenSchreiben.cmake
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE ${ziel})
endfunction()
