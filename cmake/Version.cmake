# Writes the version text (the short git revision, "unbekannt" without one) into ZIEL, touching
# the file only when the text changed so nothing rebuilds needlessly.
execute_process(COMMAND git -C ${QUELLE} rev-parse --short HEAD
                OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0 OR rev STREQUAL "")
  set(rev "unbekannt")
endif()
set(inhalt "// Generated at build time.\n#include \"version/version.h\"\nnamespace tavik {\nextern const std::string_view kVersion = \"${rev}\";\n}\n")
if(EXISTS ${ZIEL})
  file(READ ${ZIEL} alt)
endif()
if(NOT "${alt}" STREQUAL "${inhalt}")
  file(WRITE ${ZIEL} "${inhalt}")
endif()
