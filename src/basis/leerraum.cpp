/*
 * Decides whether a code point is white space and uses that test to trim and split UTF-8 text. The
 * text is decoded one sequence at a time with utf8Dekodieren, so each result is a view into the
 * input.
 */
#include "basis/leerraum.h"

#include <utf8proc.h>

#include "basis/quote.h"

namespace tavik::basis {

bool istLeerraum(char32_t r) {
  switch (r) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case U'\u0085':
    case U'\u00A0':
      return true;
    default:
      break;
  }
  // Every white space at or below U+00FF is in the list above, so these values skip the category
  // lookup; values above U+10FFFF are not code points and are also rejected before it.
  if (r <= 0xFF || r > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

std::string_view ohneLeerraumRand(std::string_view text) {
  // anfang equal to text.size() means no content has been seen yet; ende is the end of the last
  // content sequence. Example: "  a b  " gives anfang 2 and ende 5, so the result is "a b".
  size_t anfang = text.size();
  size_t ende = 0;
  for (size_t i = 0; i < text.size();) {
    auto [r, n] = utf8Dekodieren(text, i);
    // A byte that is not UTF-8 decodes as U+FFFD, which is not white space.
    if (!istLeerraum(r)) {
      if (anfang == text.size()) anfang = i;
      ende = i + n;
    }
    i += n;
  }
  // Empty or all-white-space input gives an empty view at the end of text.
  if (anfang == text.size()) return text.substr(text.size());
  return text.substr(anfang, ende - anfang);
}

std::vector<std::string_view> woerter(std::string_view text) {
  std::vector<std::string_view> aus;
  // npos means the scan is outside a word. A word ends at the next white space or at the end of
  // text.
  size_t wortAnfang = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    auto [r, n] = utf8Dekodieren(text, i);
    if (istLeerraum(r)) {
      if (wortAnfang != std::string_view::npos)
        aus.push_back(text.substr(wortAnfang, i - wortAnfang));
      wortAnfang = std::string_view::npos;
    } else if (wortAnfang == std::string_view::npos) {
      wortAnfang = i;
    }
    i += n;
  }
  if (wortAnfang != std::string_view::npos) aus.push_back(text.substr(wortAnfang));
  return aus;
}

}  // namespace tavik::basis
