#include "anmeldung/internal/schluesselform.h"

#include <fmt/format.h>

#include "anmeldung/eintrag.h"
#include "basis/json.h"
#include "basis/quote.h"
#include "basis/text.h"

namespace tavik::anmeldung::internal {
namespace {

bool istSurrogat(char32_t c) { return c >= 0xd800 && c <= 0xdfff; }
bool istHoch(char32_t c) { return c >= 0xd800 && c <= 0xdbff; }
bool istTief(char32_t c) { return c >= 0xdc00 && c <= 0xdfff; }

// A surrogate as generalised UTF-8: the three bytes UTF-8 would give it if it allowed it.
void surrogatAnhaengen(std::string& aus, char32_t c) {
  aus += static_cast<char>(0xe0 | (c >> 12));
  aus += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
  aus += static_cast<char>(0x80 | (c & 0x3f));
}

// The surrogate whose generalised UTF-8 starts at form[i], or 0.
char32_t surrogatBei(std::string_view form, size_t i) {
  // ED followed by A0..BF starts a surrogate, while ED followed by 80..9F is an ordinary character
  // below U+D800; zero is never a surrogate, so it means none.
  if (i + 2 >= form.size() || static_cast<unsigned char>(form[i]) != 0xed) return 0;
  auto b1 = static_cast<unsigned char>(form[i + 1]), b2 = static_cast<unsigned char>(form[i + 2]);
  if (b1 < 0xa0 || b1 > 0xbf || b2 < 0x80 || b2 > 0xbf) return 0;
  return 0xd000 | ((b1 & 0x3fu) << 6) | (b2 & 0x3fu);
}

char32_t hex4(std::string_view s, size_t i) {
  char32_t w = 0;
  // Reads four hex digits without checks, so callers must pass only literals that a JSON reader
  // has checked.
  for (size_t k = i; k < i + 4; ++k) w = w * 16 + static_cast<char32_t>(basis::hexWert(s[k]));
  return w;
}

size_t leerUeberspringen(std::string_view s, size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

}  // namespace

std::string speicherform(std::string_view schluessel) {
  std::string aus;
  aus.reserve(schluessel.size());
  for (size_t i = 0; i < schluessel.size();) {
    auto [r, n] = basis::utf8Dekodieren(schluessel, i);
    auto b = static_cast<unsigned char>(schluessel[i]);
    // A byte of 0x80 or above decoded with width 1 begins no valid UTF-8: byte 0xFF becomes
    // U+DCFF, stored as ED BF BF.
    if (n == 1 && b >= 0x80) {
      surrogatAnhaengen(aus, 0xdc00 + b);
    } else {
      aus.append(schluessel.substr(i, n));
    }
    i += n;
  }
  return aus;
}

std::optional<std::string> schluesselAus(std::string_view form) {
  std::string aus;
  aus.reserve(form.size());
  for (size_t i = 0; i < form.size();) {
    if (char32_t s = surrogatBei(form, i); s != 0) {
      // Only U+DC80 to U+DCFF stand for a byte; a high surrogate, or one below U+DC80, comes from
      // no key.
      if (s < 0xdc80 || s > 0xdcff) return std::nullopt;
      aus += static_cast<char>(s - 0xdc00);
      i += 3;
      continue;
    }
    auto [r, n] = basis::utf8Dekodieren(form, i);
    if (n == 1 && static_cast<unsigned char>(form[i]) >= 0x80) return std::nullopt;
    aus.append(form.substr(i, n));
    i += n;
  }
  // Bytes that together are valid UTF-8 have that as their form, not their escapes.
  if (speicherform(aus) != form) return std::nullopt;
  // Reached only after the round trip: the escapes U+DCC3 U+DCA9 give the bytes C3 A9, which spell
  // "é", whose form is "é" itself, so such an input is refused.
  return aus;
}

std::string speicherformJson(std::string_view form) {
  std::string aus = "\"";
  size_t lauf = 0;
  auto laufAnhaengen = [&](size_t bis) {
    if (bis == lauf) return;
    std::string text = jsonZeichenkette(std::string(form.substr(lauf, bis - lauf)));
    aus.append(text, 1, text.size() - 2);
  };
  for (size_t i = 0; i < form.size();) {
    if (char32_t s = surrogatBei(form, i); s != 0) {
      laufAnhaengen(i);
      aus += fmt::format("\\u{:04x}", static_cast<uint32_t>(s));
      i += 3;
      lauf = i;
      continue;
    }
    // Stepping one byte at a time finds no false surrogate, since ED is never a continuation byte
    // inside another character.
    ++i;
  }
  laufAnhaengen(form.size());
  return aus + "\"";
}

std::string speicherformAusJson(std::string_view literal) {
  std::string aus;
  aus.reserve(literal.size());
  const size_t ende = literal.size() - 1;
  for (size_t i = 1; i < ende;) {
    char c = literal[i];
    if (c != '\\') {
      aus += c;
      ++i;
      continue;
    }
    char e = literal[i + 1];
    if (e != 'u') {
      constexpr std::string_view kVon = "bfnrt", kZu = "\b\f\n\r\t";
      size_t stelle = kVon.find(e);
      aus += stelle == std::string_view::npos ? e : kZu[stelle];
      i += 2;
      continue;
    }
    char32_t w = hex4(literal, i + 2);
    i += 6;
    if (istHoch(w) && i + 6 <= ende && literal[i] == '\\' && literal[i + 1] == 'u' &&
        istTief(hex4(literal, i + 2))) {
      basis::utf8Anhaengen(aus, 0x10000 + ((w - 0xd800) << 10) + (hex4(literal, i + 2) - 0xdc00));
      i += 6;
    } else if (istSurrogat(w)) {
      surrogatAnhaengen(aus, w);
    } else {
      basis::utf8Anhaengen(aus, w);
    }
  }
  return aus;
}

std::string geheimnisname(std::string_view schluessel) {
  std::string form = speicherform(schluessel);
  // An unchanged form means no byte needed escaping; a key beginning with a quote still takes the
  // JSON name, else it could equal another key's literal.
  if (form == schluessel && !schluessel.starts_with('"')) return form;
  return speicherformJson(form);
}

std::optional<std::vector<Glied>> glieder(std::string_view text, char art) {
  auto ende = basis::jsonWertEnde(text, 0);
  if (!ende || leerUeberspringen(text, *ende) != text.size()) return std::nullopt;
  size_t i = leerUeberspringen(text, 0);
  if (text[i] != art) return std::nullopt;
  std::vector<Glied> aus;
  // The text is checked, so each step below finds what JSON puts there.
  i = leerUeberspringen(text, i + 1);
  while (text[i] != (art == '{' ? '}' : ']')) {
    Glied g;
    if (art == '{') {
      size_t nameEnde = *basis::jsonWertEnde(text, i);
      g.name = text.substr(i, nameEnde - i);
      i = leerUeberspringen(text, leerUeberspringen(text, nameEnde) + 1);
    }
    size_t wertEnde = *basis::jsonWertEnde(text, i);
    g.wert = text.substr(i, wertEnde - i);
    // Names keep their quotes and values stay raw text, with nested values unsplit: {"a": [1]}
    // gives the name "a" with its quotes and the value [1].
    aus.push_back(g);
    i = leerUeberspringen(text, wertEnde);
    if (text[i] == ',') i = leerUeberspringen(text, i + 1);
  }
  return aus;
}

}  // namespace tavik::anmeldung::internal
