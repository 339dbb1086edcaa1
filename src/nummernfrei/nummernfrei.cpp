/*
 * Implements the rules declared in the header on UTF-8 text. Bereinigen first decodes the input
 * into code points with basis::utf8Dekodieren and drops every character Unsichtbar accepts. It
 * then walks the visible code points one digit run at a time, re-encodes the kept characters
 * through anhaengen, and counts the kept digits in its result. Only when some run was dropped does
 * it rejoin the words and call randBeschneiden; otherwise it trims white space alone. Ziffern
 * applies the same istZiffer test but only counts.
 */
#include "nummernfrei/nummernfrei.h"

#include <utf8proc.h>

#include "basis/leerraum.h"
#include "basis/quote.h"

namespace tavik::nummernfrei {
namespace {

// utf8proc_encode_char writes at most four bytes and returns how many it wrote, so the buffer
// needs no terminator and exactly n bytes are appended.
void anhaengen(std::string& aus, char32_t r) {
  utf8proc_uint8_t puffer[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(r), puffer);
  aus.append(reinterpret_cast<const char*>(puffer), static_cast<size_t>(n));
}

// The characters trimmed from both ends of a shortened text.
bool randzeichen(char32_t r) {
  return r == U' ' || r == U'-' || r == U'_' || r == U'.' || r == U'\u00B7';
}

// Works on byte offsets: the front loop decodes forward, and the back loop steps back over
// continuation bytes (10xxxxxx) to find where the last character starts. Example: "-a·" gives "a".
// The leading "-" moves anfang to 1, and the trailing "·" spans bytes 2 and 3, so ende drops from
// 4 to 2.
std::string randBeschneiden(std::string_view text) {
  size_t anfang = 0, ende = text.size();
  while (anfang < ende) {
    auto [r, n] = basis::utf8Dekodieren(text, anfang);
    if (!randzeichen(r)) break;
    anfang += n;
  }
  while (ende > anfang) {
    // Step back to the start of the last character; every trimmed character is ASCII or "·".
    size_t start = ende - 1;
    while (start > anfang && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [r, n] = basis::utf8Dekodieren(text, start);
    // Trims only when the character decoded at start ends exactly at ende, so a tail that does not
    // decode as one whole character stops the trimming.
    if (start + n != ende || !randzeichen(r)) break;
    ende = start;
  }
  return std::string(text.substr(anfang, ende - anfang));
}

}  // namespace

bool Unsichtbar(char32_t r) {
  switch (r) {
    case U'\u115F':
    case U'\u1160':
    case U'\u180E':
    case U'\u2800':
    case U'\u3164':
    case U'\uFFA0':
      return true;
    default:
      break;
  }
  // Values above U+10FFFF are not Unicode code points and are settled here, before utf8proc is
  // asked for a category.
  if (r > 0x10FFFF) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
      return true;
    default:
      return false;
  }
}

bool istZiffer(char32_t r) {
  // Same guard as in Unsichtbar: values outside Unicode are never digits.
  if (r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Invisibles are removed in a first pass, so digits separated only by them form one run. The
// budget is checked per run. With grenze 3, "a1 b22 c333" keeps 1 (total 1), keeps 22 (total 3),
// then drops 333 because 3 + 3 > 3.
Bereinigt Bereinigen(std::string_view text, int grenze) {
  std::u32string sichtbar;
  for (size_t i = 0; i < text.size();) {
    auto [r, n] = basis::utf8Dekodieren(text, i);
    i += n;
    if (!Unsichtbar(r)) sichtbar.push_back(r);
  }
  Bereinigt b;
  std::string aus;
  bool gekuerzt = false;
  for (size_t i = 0; i < sichtbar.size();) {
    if (!istZiffer(sichtbar[i])) {
      anhaengen(aus, sichtbar[i++]);
      continue;
    }
    size_t ende = i;
    while (ende < sichtbar.size() && istZiffer(sichtbar[ende])) ++ende;
    int laenge = static_cast<int>(ende - i);
    if (b.ziffern + laenge <= grenze) {
      for (size_t k = i; k < ende; ++k) anhaengen(aus, sichtbar[k]);
      b.ziffern += laenge;
    } else {
      gekuerzt = true;
    }
    i = ende;
  }
  // A dropped run can leave a double blank or a dangling separator. "Build 12345 v2" becomes
  // "Build  v2" before the words are rejoined, and "LAPTOP-1234" becomes "LAPTOP-" before the end
  // trim.
  if (gekuerzt) {
    std::string verbunden;
    for (auto wort : basis::woerter(aus)) {
      if (!verbunden.empty()) verbunden += ' ';
      verbunden.append(wort);
    }
    b.text = randBeschneiden(verbunden);
  } else {
    b.text = std::string(basis::ohneLeerraumRand(aus));
  }
  return b;
}

// Counts every category N code point across all texts together; an empty list gives 0.
int Ziffern(std::initializer_list<std::string_view> texte) {
  int n = 0;
  for (auto text : texte) {
    for (size_t i = 0; i < text.size();) {
      auto [r, laenge] = basis::utf8Dekodieren(text, i);
      i += laenge;
      if (istZiffer(r)) ++n;
    }
  }
  return n;
}

}  // namespace tavik::nummernfrei
