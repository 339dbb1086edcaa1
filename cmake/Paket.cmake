# Installing and packaging.
#
# `cmake --install` puts tavik-mcp, its manual page and its copyright notes under the prefix
# (component tavik-mcp); the local control plane is the component tavik-lokal and is installed
# only when asked for by name. With TAVIK_PAKET on, CPack builds the Debian package
# tavik-mcp_<version>_amd64.deb from the component tavik-mcp alone (see scripts/paket.sh).

set(TAVIK_DOKU ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavik-mcp)
set(paketquellen ${PROJECT_SOURCE_DIR}/paket)
set(paketbau ${PROJECT_BINARY_DIR}/paket)
file(MAKE_DIRECTORY ${paketbau})

# gzip -n: no name and no time stamp inside, so the same input gives the same bytes.
function(tavik_gzip quelle ziel)
  execute_process(COMMAND gzip -9nc ${quelle} OUTPUT_FILE ${ziel} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${quelle} failed")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quelle})
endfunction()

tavik_gzip(${paketquellen}/tavik-mcp.1 ${paketbau}/tavik-mcp.1.gz)
install(TARGETS tavik-mcp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tavik-mcp)
# A stripped install (and so the package) also drops the compiler's notes, as Debian's own
# packaging tools do.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND ${CMAKE_STRIP} --remove-section=.comment --remove-section=.note
                  \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tavik-mcp
                  COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT tavik-mcp)
install(FILES ${paketbau}/tavik-mcp.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT tavik-mcp)
install(FILES ${paketquellen}/copyright DESTINATION ${TAVIK_DOKU} COMPONENT tavik-mcp)

if(NOT TAVIK_PAKET)
  return()
endif()

# The package version carries the revision that --version prints. Debian versions must begin
# with a digit and should grow from build to build: "0~git" + the commit time (UTC) + the
# revision, and "0~" sorts below any release number that may come later.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --short HEAD
                OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc1)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
                        git -C ${PROJECT_SOURCE_DIR} log -1 --format=%cd%n%cD
                        --date=format-local:%Y%m%d%H%M%S
                OUTPUT_VARIABLE zeiten OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc2)
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0 OR revision STREQUAL "")
  message(FATAL_ERROR "The package needs a git checkout: its version is the git revision")
endif()
string(REPLACE "\n" ";" zeiten "${zeiten}")
list(GET zeiten 0 stempel)
list(GET zeiten 1 datum)
set(TAVIK_PAKETVERSION "0~git${stempel}.${revision}")

set(TAVIK_BETREUER "Tavik <pakete@tavik.example>" CACHE STRING
    "Maintainer named in the Debian package")

# A native package's changelog is its own; one entry for the build.
file(WRITE ${paketbau}/changelog
     "tavik-mcp (${TAVIK_PAKETVERSION}) unstable; urgency=medium\n\n"
     "  * Built from git revision ${revision}.\n\n"
     " -- ${TAVIK_BETREUER}  ${datum}\n")
tavik_gzip(${paketbau}/changelog ${paketbau}/changelog.gz)
install(FILES ${paketbau}/changelog.gz DESTINATION ${TAVIK_DOKU} COMPONENT tavik-mcp)
install(FILES ${paketquellen}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME tavik-mcp COMPONENT tavik-mcp)

# The libraries opened at run time (basis/nachladen.h: libcurl, libarchive, zlib, libdeflate and
# those of the login) have no linker entry, so shlibdeps cannot see them: the package depends on
# them by the owning package's shlibs line.
set(nachgeladen "")
foreach(datei ${TAVIK_NACHGELADEN})
  get_filename_component(echt ${datei} REALPATH)
  execute_process(COMMAND dpkg-query -S ${echt} OUTPUT_VARIABLE besitzer RESULT_VARIABLE rc
                  ERROR_QUIET)
  if(NOT rc EQUAL 0 AND echt MATCHES "^/usr(/lib.*)$")
    # With /lib a link to /usr/lib, dpkg may know the file only by its /lib path (zlib).
    execute_process(COMMAND dpkg-query -S ${CMAKE_MATCH_1} OUTPUT_VARIABLE besitzer
                    RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0 OR NOT besitzer MATCHES "^([^:,]+(:[a-z0-9]+)?): ")
    message(FATAL_ERROR "No Debian package owns ${echt}")
  endif()
  set(paket ${CMAKE_MATCH_1})
  execute_process(COMMAND dpkg-query --control-show ${paket} shlibs OUTPUT_VARIABLE shlibs
                  RESULT_VARIABLE rc)
  tavik_soname(soname ${datei})
  if(NOT soname MATCHES "^(.+)\\.so\\.(.+)$")
    message(FATAL_ERROR "Unexpected soname ${soname}")
  endif()
  string(REGEX MATCH "(^|\n)${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ([^\n]+)" zeile "${shlibs}")
  if(NOT rc EQUAL 0 OR zeile STREQUAL "")
    message(FATAL_ERROR "No shlibs line for ${soname} in ${paket}")
  endif()
  list(APPEND nachgeladen "${CMAKE_MATCH_2}")
endforeach()
list(JOIN nachgeladen ", " TAVIK_NACHGELADEN_DEPENDS)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavik-mcp)
set(CPACK_PACKAGE_VERSION ${TAVIK_PAKETVERSION})
set(CPACK_PACKAGE_CONTACT ${TAVIK_BETREUER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL tavik-mcp)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME tavik-mcp)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TAVIK_PORTAL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS ${TAVIK_NACHGELADEN_DEPENDS})
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "MCP server to deploy and run web apps on the Tavik platform
tavik-mcp is a Model Context Protocol server that an AI coding agent starts
as a child process. Over standard input and output it gives the agent tools
to deploy a project folder to Tavik, follow the release, read status, logs
and history, and operate the app: configuration values, restarts,
schedules, size, public name, domains, storage and deletion.
.
Add it to an MCP client as the command tavik-mcp; the README of the
project shows the configuration for common kinds of clients.")
include(CPack)
