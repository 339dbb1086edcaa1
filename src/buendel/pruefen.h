// The build-time check of the bundle declarations: what must hold between the declarations and
// the tool catalog for the session, the tool list and the instructions to work.
#pragma once

#include <string>
#include <vector>

#include "buendel/buendel.h"

namespace tavik::buendel {

// The faults of `alle` as sentences, empty when there are none. Checked: names are unique and
// made of lower-case letters, digits and "-"; title, description, requires_scope, runbook and the
// tool list are not empty, nor is any keyword or situation; every tool of the built-in catalog is
// in exactly one bundle and no bundle names a tool outside it; `platform` exists with exactly six
// tools; central tools are named "tavik_…", are not built-in tools, appear once, have a
// description and an object schema of type "object"; replacement descriptions are for the
// bundle's own tools and not empty.
std::vector<std::string> pruefen(const std::vector<Buendel>& alle);

}  // namespace tavik::buendel
