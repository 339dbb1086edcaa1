// Names that never go into a bundle, whatever the ignore rules say: folders of tools and
// dependencies, environment files, keys, databases and the litter of some file systems.
#pragma once

#include <string_view>

namespace tavik::bundle {

// ".env" or a name beginning with ".env." (.env.local, .env.example; not .envrc).
bool IstEnvDatei(std::string_view name);

// AppleDouble companion files: the name begins with "._".
bool IstAppleDouble(std::string_view name);

// Whether an entry of that name is blocked: for a folder (`ordner`), one of the folders of
// version control, dependencies, caches and build output, which are never entered; for
// anything else, environment files, AppleDouble files, ".DS_Store", private keys and files
// whose extension (in lower case) marks a database, certificate or key store.
bool gesperrt(std::string_view name, bool ordner);

}  // namespace tavik::bundle
