// Padding texts to a column width counted in characters (Unicode code points), as the tables of
// the tool texts are laid out: fmt pads by an estimate of display width, so a name with wide
// characters would end its column at another place than the peers reading the same text expect.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavik::basis {

// The number of code points of `text`; a byte that does not start a valid UTF-8 sequence counts
// as one character.
size_t zeichenZahl(std::string_view text);

// `text` with blanks appended up to `breite` characters (printf's "%-Ns"); a longer text is
// returned whole.
std::string linksBuendig(std::string_view text, size_t breite);

// `text` with blanks put in front up to `breite` characters (printf's "%Ns"); a longer text is
// returned whole.
std::string rechtsBuendig(std::string_view text, size_t breite);

}  // namespace tavik::basis
