// Go's %q for texts (strconv.Quote): the form in which messages quote names, values and paths.
#pragma once

#include <string>
#include <string_view>

namespace tavik::basis {

// Double-quoted text with printable characters kept (Unicode letters, marks, numbers,
// punctuation, symbols and the ASCII space), \a \b \f \n \r \t \v \\ \" as such, other
// characters as \xHH, \uHHHH or \UHHHHHHHH, and bytes that are not UTF-8 as \xHH.
std::string quote(std::string_view text);

// `text` with its control characters (U+0000–U+001F, U+007F–U+009F) and line or paragraph
// separators (U+2028, U+2029) written as `quote` writes them (\n, \r, \x1b, \u0085, \u2028);
// the tab and everything else stay as they are, backslashes included, and bytes that are not
// UTF-8 become U+FFFD. For texts that keep their wording, such as an app's log line: nothing in
// them can break the line, move a terminal's cursor or start a line that looks like one of ours.
std::string steuerzeichenSichtbar(std::string_view text);

// Whether a code point counts as printable in the sense of `quote` (Go's unicode.IsPrint).
bool istDruckbar(char32_t r);

// Decodes one UTF-8 sequence at `text[i]`; returns the code point and its length, or
// U+FFFD with length 1 for a byte that does not start a valid sequence.
std::pair<char32_t, size_t> utf8Dekodieren(std::string_view text, size_t i);

}  // namespace tavik::basis
