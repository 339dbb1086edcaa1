// The justification check: every call that changes something on the platform carries one line,
// written from the user's point of view, which the account's log keeps. This module decides
// whether a text is fit to stand in that log.
#pragma once

#include <string_view>

namespace tavik::begruendung {

// Whether `text` is an acceptable justification: after removing Unicode white space at both ends
// it is valid UTF-8, 3 to 200 code points long, and contains no control character (Cc), no format
// character (Cf, Unicode 15.0), no U+2028 and no U+2029. Everything else is allowed; whether the
// text holds values, keys or personal data is not tested. Pure and thread-safe.
bool Passt(std::string_view text);

}  // namespace tavik::begruendung
