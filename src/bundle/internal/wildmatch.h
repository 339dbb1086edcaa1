// Glob matching with the exact rules of git's ignore patterns: "*", "?", bracket classes with
// ranges, negation ("!" or "^") and the [:name:] classes, backslash escapes, and "**" across
// path components. Results equal git's for every pattern, including malformed ones.
#pragma once

#include <string>
#include <string_view>

namespace tavik::bundle::internal {

// Whether `text` matches `muster`. With `pfadweise`, "*", "?" and classes stop at "/" and only
// "**" between slashes crosses components; without it "*" matches "/" too (used for names).
//
// Time stays polynomial in the lengths: outcomes at the places a star retries are remembered,
// so patterns like "*a*a*a*a*b" or long chains of "**/" cannot make the search explode.
bool wildmatch(std::string_view muster, std::string_view text, bool pfadweise);

// The same pattern with runs of "**/" between slashes (or at the start) reduced to one; they
// all mean "any number of folders", and a long run would otherwise nest the search that deep.
std::string sternsternZusammenfassen(std::string_view muster);

}  // namespace tavik::bundle::internal
