// The program's version text, fixed when it is built: the short git revision it was built from,
// or "unbekannt". Defined in a source file the build writes (cmake/Version.cmake); anything that
// names the version includes this header and links `tavik_version`, without depending on the
// server.
#pragma once

#include <string_view>

namespace tavik {

extern const std::string_view kVersion;

}  // namespace tavik
