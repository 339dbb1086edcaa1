/*
 * Cleans and lower-cases outside text by decoding it code point by code point with utf8Dekodieren
 * and re-encoding with utf8Anhaengen. saeubern and einzeilig share ohneSteuerzeichen, which drops
 * control characters, trims, cuts to a count of code points and trims again. systemText adjusts
 * the case of the C library's error text.
 */
#include "basis/text.h"

#include <utf8proc.h>

#include <cstring>

#include "basis/leerraum.h"
#include "basis/quote.h"

namespace tavik::basis {
namespace {

// The rule of `saeubern` and `einzeilig`; with `luecke` a removed run leaves one blank behind.
std::string ohneSteuerzeichen(std::string_view text, size_t n, bool luecke) {
  std::string ohne;
  ohne.reserve(text.size());
  bool entfernt = false;
  for (size_t i = 0; i < text.size();) {
    auto [r, laenge] = utf8Dekodieren(text, i);
    i += laenge;
    if (istSteuerzeichen(r) || (luecke && (r == 0x2028 || r == 0x2029))) {
      // The blank is only written before the next kept character, so a run of several controls
      // gives one blank and a run at the end gives none.
      entfernt = luecke;
      continue;
    }
    if (entfernt) ohne += ' ';
    entfernt = false;
    utf8Anhaengen(ohne, r);
  }
  // Trimming first keeps leading blanks from using up the `n` characters; the second trim drops a
  // blank the cut can leave, as in einzeilig("ab\ncd", 3) giving "ab".
  std::string_view getrimmt = ohneLeerraumRand(ohne);
  size_t ende = 0;
  for (size_t k = 0; k < n && ende < getrimmt.size(); ++k) {
    ende += utf8Dekodieren(getrimmt, ende).second;
  }
  return std::string(ohneLeerraumRand(getrimmt.substr(0, ende)));
}

}  // namespace

std::string kleingeschrieben(std::string_view text) {
  std::string aus;
  aus.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto [r, n] = utf8Dekodieren(text, i);
    i += n;
    utf8Anhaengen(aus, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))));
  }
  return aus;
}

std::string systemText(int nummer) {
  std::string t = std::strerror(nummer);
  auto gross = [](char c) { return c >= 'A' && c <= 'Z'; };
  // "Permission denied" becomes "permission denied"; "RFS ..." keeps its capital because its
  // second letter is one too, and ".lib ..." has no leading capital.
  if (!t.empty() && gross(t[0]) && !(t.size() > 1 && gross(t[1]))) {
    t[0] = static_cast<char>(t[0] - 'A' + 'a');
  }
  return t;
}

void utf8Anhaengen(std::string& ziel, char32_t r) {
  // One to four bytes by the code point's range; "ä" (U+00E4) gives 0xC3 0xA4.
  if (r < 0x80) {
    ziel += static_cast<char>(r);
  } else if (r < 0x800) {
    ziel += static_cast<char>(0xC0 | (r >> 6));
    ziel += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    ziel += static_cast<char>(0xE0 | (r >> 12));
    ziel += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    ziel += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    ziel += static_cast<char>(0xF0 | (r >> 18));
    ziel += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    ziel += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    ziel += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool istSteuerzeichen(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

std::string saeubern(std::string_view text, size_t n) { return ohneSteuerzeichen(text, n, false); }

std::string einzeilig(std::string_view text, size_t n) { return ohneSteuerzeichen(text, n, true); }

}  // namespace tavik::basis
