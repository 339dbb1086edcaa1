// Go's %q for texts (strconv.Quote): the form in which messages quote names, values and paths.
#pragma once

#include <string>
#include <string_view>

namespace tavik::basis {

// Double-quoted text with printable characters kept (Unicode letters, marks, numbers,
// punctuation, symbols and the ASCII space), \a \b \f \n \r \t \v \\ \" as such, other
// characters as \xHH, \uHHHH or \UHHHHHHHH, and bytes that are not UTF-8 as \xHH.
std::string quote(std::string_view text);

// Whether a code point counts as printable in the sense of `quote` (Go's unicode.IsPrint).
bool istDruckbar(char32_t r);

// Decodes one UTF-8 sequence at `text[i]`; returns the code point and its length, or
// U+FFFD with length 1 for a byte that does not start a valid sequence.
std::pair<char32_t, size_t> utf8Dekodieren(std::string_view text, size_t i);

}  // namespace tavik::basis
