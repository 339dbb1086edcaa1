// Golden files of the tests: long expected texts kept under testdata/, rewritten only when the
// environment variable TAVIK_GOLDEN_NEU is set, so a changed text is never accepted silently.
// Only tests include this header.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tavik::mcp::test {

// The stored text of the golden file `name`; with TAVIK_GOLDEN_NEU set, `ist` is stored first.
inline std::string golden(const std::string& name, const std::string& ist) {
  std::string pfad = std::string(TAVIK_TESTDATEN) + "/" + name;
  if (std::getenv("TAVIK_GOLDEN_NEU") != nullptr) std::ofstream(pfad) << ist;
  std::ifstream ein(pfad);
  std::stringstream s;
  s << ein.rdbuf();
  return s.str();
}

}  // namespace tavik::mcp::test
