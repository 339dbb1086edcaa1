/*
 * Counts code points by advancing through the byte lengths that utf8Dekodieren reports, then pads
 * with blanks after or before the text up to the width; a text at or over the width comes back
 * unchanged.
 */
#include "basis/spalten.h"

#include "basis/quote.h"

namespace tavik::basis {

size_t zeichenZahl(std::string_view text) {
  size_t zahl = 0;
  for (size_t i = 0; i < text.size(); ++zahl) i += utf8Dekodieren(text, i).second;
  return zahl;
}

std::string linksBuendig(std::string_view text, size_t breite) {
  std::string aus(text);
  if (size_t n = zeichenZahl(text); n < breite) aus.append(breite - n, ' ');
  return aus;
}

std::string rechtsBuendig(std::string_view text, size_t breite) {
  size_t n = zeichenZahl(text);
  std::string aus(n < breite ? breite - n : 0, ' ');
  aus.append(text);
  return aus;
}

}  // namespace tavik::basis
