// The build-time check of the bundle declarations: what must hold among the declarations and
// between them and the tool catalog for the session, the tool list and the instructions to work.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "buendel/buendel.h"

namespace tavik::buendel {

// The faults of `alle` on their own as sentences, empty when there are none. Checked: names are
// unique and made of lower-case letters, digits and "-"; title, description, requires_scope,
// runbook and the tool list are not empty, nor is any keyword or situation; no tool is in two
// bundles; `platform` exists with exactly six tools; central tools are named "tavik_…", appear
// once, have a description and an object schema of type "object"; replacement descriptions are
// for the bundle's own tools and not empty.
std::vector<std::string> pruefen(const std::vector<Buendel>& alle);

// The faults between `alle` and the built-in catalog `katalog` (its tool names): every built-in
// tool is in a bundle, no bundle names a tool outside the catalog, and no central tool is named
// like a built-in one. The catalog is the program's tool rows, so this runs where they are known:
// when the prepared catalog text is written, and in the catalog's tests.
std::vector<std::string> katalogPruefen(const std::vector<Buendel>& alle,
                                        const std::vector<std::string_view>& katalog);

}  // namespace tavik::buendel
