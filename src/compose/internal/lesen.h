// Reading a compose file into the records the translation uses. Private to the compose module.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"

namespace tavik::compose {

// One service, only the keys the translation reads.
struct Dienst {
  bool build = false;   // `build` present and neither null nor an empty text
  std::string image;    // as written
  basis::Json command;  // raw; null when absent
  std::vector<std::string> ports;
  std::vector<std::string> expose;
  std::vector<std::string> volumes;
  std::vector<std::string> profiles;
  std::vector<std::string> envNamen;  // names of `environment`, ascending; values are dropped
};

// The services of a compose file by name (std::map: ascending byte order). Fails with the reader's
// message when the file is not YAML, exceeds the reading limits, or a known key has a form that
// does not fit. Never keeps or reports a value of `environment`.
basis::Result<std::map<std::string, Dienst>> dateiLesen(std::string_view datei);

}  // namespace tavik::compose
