#include "basis/url.h"

#include <algorithm>

namespace tavik::basis {
namespace {

enum class Art { Segment, Query };

bool bleibt(unsigned char c, Art art) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return true;
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@':
      // Reserved characters that have no meaning inside one path segment.
      return art == Art::Segment;
    default:
      return false;
  }
}

std::string escapen(std::string_view text, Art art) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string aus;
  aus.reserve(text.size());
  for (unsigned char c : text) {
    if (bleibt(c, art)) {
      aus += static_cast<char>(c);
    } else if (c == ' ' && art == Art::Query) {
      aus += '+';
    } else {
      aus += '%';
      aus += kHex[c >> 4];
      aus += kHex[c & 0x0f];
    }
  }
  return aus;
}

}  // namespace

std::string pfadSegment(std::string_view text) {
  // Clients and proxies fold the dot segments "." and ".." away, so kept as they are they would
  // address another resource than the one named.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return escapen(text, Art::Segment);
}

std::string queryKomponente(std::string_view text) { return escapen(text, Art::Query); }

std::string formKodieren(std::vector<std::pair<std::string, std::string>> felder) {
  std::stable_sort(felder.begin(), felder.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string aus;
  for (const auto& [name, wert] : felder) {
    if (!aus.empty()) aus += '&';
    aus += queryKomponente(name);
    aus += '=';
    aus += queryKomponente(wert);
  }
  return aus;
}

}  // namespace tavik::basis
