// The release history of an app: the notes the control plane attaches to a freshly started
// release, which the deploy shows with its answer.
#pragma once

#include <string>
#include <string_view>

namespace tavik::mcp {

// The notes of a release-start answer, each on its own line behind a warning sign, starting with
// a line break; empty when the body has none or cannot be read, because a note is a courtesy and
// must never turn a started release into a failure.
std::string releaseHinweise(std::string_view rumpf);

}  // namespace tavik::mcp
