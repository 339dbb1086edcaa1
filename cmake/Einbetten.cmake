# tavik_einbetten(<target> <symbol> <files...>)
#
# Compiles the given files into <target> as byte arrays, reachable through
# `tavik::basis::Eingebettet <symbol>()` (see basis/eingebettet.h), keyed by file name relative to
# the current source folder. The generated source is rebuilt whenever a file changes.
function(tavik_einbetten target symbol)
  set(ziel ${CMAKE_CURRENT_BINARY_DIR}/eingebettet_${symbol}.cpp)
  set(dateien ${ARGN})
  add_custom_command(
    OUTPUT ${ziel}
    COMMAND ${CMAKE_COMMAND} -DZIEL=${ziel} -DSYMBOL=${symbol} -DWURZEL=${CMAKE_CURRENT_SOURCE_DIR}
            "-DDATEIEN=${dateien}" -P ${PROJECT_SOURCE_DIR}/cmake/EinbettenSchreiben.cmake
    DEPENDS ${dateien} ${PROJECT_SOURCE_DIR}/cmake/EinbettenSchreiben.cmake
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE ${ziel})
endfunction()
