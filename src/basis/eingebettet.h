// Files compiled into the program (see cmake/Einbetten.cmake): bundle declarations, runbook
// pages, the time-zone database. Names are paths relative to the embedding module's folder.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace tavik::basis {

using Eingebettet = std::vector<std::pair<std::string_view, std::string_view>>;

}  // namespace tavik::basis
