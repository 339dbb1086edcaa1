// The digit and invisible-character rules of the names a person reads on the consent page: the
// device name, the project name and the client name. Descriptive texts carry at most a few digits
// in total, so that nobody can slip a code or a number to call into a name, and no characters
// that are not seen, so that what the page shows is all there is.
//
// Characters are Unicode code points; a byte that is not UTF-8 counts as U+FFFD. The categories
// come from utf8proc (Unicode 15). All functions are pure and thread-safe.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tavik::nummernfrei {

// Whether a character is invisible: U+115F, U+1160, U+180E, U+2800, U+3164, U+FFA0, every
// character of the categories Cf (format) and Co (private use), and every unassigned code point.
bool Unsichtbar(char32_t zeichen);

// Whether a character is a digit in the wide sense: category N (Nd, Nl, No), so "²" and "½"
// count.
bool istZiffer(char32_t zeichen);

struct Bereinigt {
  std::string text;
  int ziffern = 0;  // digits kept
};

// Removes invisible characters, then keeps each maximal run of digits whole while the digits
// kept so far plus the run stay within `grenze`, and drops it otherwise (a later, shorter run
// may still fit). When a run was dropped the words are joined by single blanks and blanks, "-",
// "_", "." and "·" are trimmed from both ends; otherwise only white space is trimmed.
Bereinigt Bereinigen(std::string_view text, int grenze);

// The number of digits in all the texts together.
int Ziffern(std::initializer_list<std::string_view> texte);

}  // namespace tavik::nummernfrei
