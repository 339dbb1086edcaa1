/*
 * Builds and takes apart addresses by Go's net/url rules. Escaping runs every byte through
 * escapen, whose kept set and blank handling depend on whether a path segment or a query component
 * is wanted; formKodieren sorts pairs and joins such components. Parsing cuts the fragment at the
 * first "#", then zerlegen walks the rest in order: control bytes, scheme, query, opaque part or
 * authority with user information and host, and path. entschluesseln decodes "%" escapes with
 * rules per part.
 */
#include "basis/url.h"

#include <algorithm>

#include "basis/quote.h"
#include "basis/text.h"

namespace tavik::basis {
namespace {

enum class Art { Segment, Query };

// Reserved characters stay only in a segment: "a+b" stays as a segment but becomes "a%2Bb" as a
// query component.
bool bleibt(unsigned char c, Art art) {
  if (istUnreserviert(c)) return true;
  switch (c) {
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
      // High nibble, then low, in upper case: "/" (0x2F) gives "%2F".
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
  // Only these exact texts are replaced: ".a" or "..." go through escapen unchanged, since "." is
  // unreserved.
  if (text == "..") return "%2E%2E";
  return escapen(text, Art::Segment);
}

std::string queryKomponente(std::string_view text) { return escapen(text, Art::Query); }

std::string formKodieren(std::vector<std::pair<std::string, std::string>> felder) {
  // The vector is a copy, so sorting leaves the caller's order alone; keys compare bytewise, and
  // an empty vector gives an empty string.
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

namespace tavik::basis {
namespace {

enum class Teil { Host, Zone, Benutzer, Pfad, Fragment };

// Whether `c` is one of `zeichen`; never for NUL, which no list holds.
bool einesVon(unsigned char c, std::string_view zeichen) {
  return c != 0 && zeichen.find(static_cast<char>(c)) != std::string_view::npos;
}

// Bytes a host may hold unescaped: the unreserved ones, the sub-delimiters, ":" for the port, the
// brackets of IPv6, and "<", ">" and the quote, which Go lets through.
bool imHostErlaubt(unsigned char c) {
  return istUnreserviert(c) || istUnterTrenner(c) || einesVon(c, ":[]<>\"");
}

// Decodes "%" escapes of one part. In a host only bytes from 0x80 on may be escaped (and "%25"
// for the zone of an IPv6 literal); a zone may escape what a host could hold anyway.
Result<std::string> entschluesseln(std::string_view s, Teil teil) {
  std::string aus;
  aus.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // A "%" needs two hex digits after it; the quoted piece is cut short at the text's end, as
      // substr clamps.
      if (i + 2 >= s.size() || !istHex(s[i + 1]) || !istHex(s[i + 2])) {
        return fehlschlag("invalid URL escape " + quote(s.substr(i, 3)));
      }
      int wert = hexWert(s[i + 1]) << 4 | hexWert(s[i + 2]);
      bool prozent = s.substr(i, 3) == "%25";
      // In a host an escape must give a byte from 0x80 on ("%C3%A4"); "%41" is refused, as is
      // every other escape of an ASCII byte except "%25".
      if (teil == Teil::Host && wert < 0x80 && !prozent) {
        return fehlschlag("invalid URL escape " + quote(s.substr(i, 3)));
      }
      if (teil == Teil::Zone && !prozent && wert != ' ' &&
          !imHostErlaubt(static_cast<unsigned char>(wert))) {
        return fehlschlag("invalid URL escape " + quote(s.substr(i, 3)));
      }
      aus += static_cast<char>(wert);
      i += 3;
      continue;
    }
    // Unescaped ASCII in a host or zone must be a byte a host may hold; raw bytes from 0x80 on
    // pass.
    if ((teil == Teil::Host || teil == Teil::Zone) && c < 0x80 && !imHostErlaubt(c)) {
      return fehlschlag("invalid character " + quote(s.substr(i, 1)) + " in host name");
    }
    aus += static_cast<char>(c);
    ++i;
  }
  return aus;
}

// ":" followed by digits only, or nothing at all.
bool gueltigerPort(std::string_view s) {
  if (s.empty()) return true;
  if (s[0] != ':') return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool gueltigerBenutzer(std::string_view s) {
  // Only the raw bytes are checked here; the escapes that "%" starts are checked when decoded.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return istUnreserviert(c) || istUnterTrenner(c) || einesVon(c, ":%@");
  });
}

Result<std::string> hostLesen(std::string_view host) {
  // For a bracketed literal the port follows the last "]", and a zone starts at "%25" inside the
  // brackets. "[fe80::1%25en0]:8080" decodes as "[fe80::1", "%25en0" (giving "%en0") and "]:8080",
  // so `host` holds "[fe80::1%en0]:8080".
  if (!host.empty() && host[0] == '[') {
    size_t zu = host.rfind(']');
    if (zu == std::string_view::npos) return fehlschlag("missing ']' in host");
    std::string_view port = host.substr(zu + 1);
    if (!gueltigerPort(port)) return fehlschlag("invalid port " + quote(port) + " after host");
    size_t zone = host.substr(0, zu).find("%25");
    if (zone != std::string_view::npos) {
      auto vor = entschluesseln(host.substr(0, zone), Teil::Host);
      if (!vor) return vor;
      auto z = entschluesseln(host.substr(zone, zu - zone), Teil::Zone);
      if (!z) return z;
      auto nach = entschluesseln(host.substr(zu), Teil::Host);
      if (!nach) return nach;
      return *vor + *z + *nach;
    }
  } else if (size_t doppelpunkt = host.rfind(':'); doppelpunkt != std::string_view::npos) {
    std::string_view port = host.substr(doppelpunkt);
    if (!gueltigerPort(port)) return fehlschlag("invalid port " + quote(port) + " after host");
  }
  return entschluesseln(host, Teil::Host);
}

Result<void> zerlegen(std::string_view text, Url& u) {
  for (unsigned char c : text) {
    // Any byte below 0x20 or DEL refuses the text, a tab included.
    if (c < 0x20 || c == 0x7f) return fehlschlag("net/url: invalid control character in URL");
  }
  if (text == "*") {
    u.pfad = "*";
    return {};
  }
  // The scheme: a letter, then letters, digits, "+", "-", "." up to the first ":".
  std::string_view rest = text;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fehlschlag("missing protocol scheme");
      u.schema = std::string(text.substr(0, i));
      for (char& k : u.schema) k = (k >= 'A' && k <= 'Z') ? static_cast<char>(k + 32) : k;
      rest = text.substr(i + 1);
    }
    break;
  }
  size_t frage = rest.find('?');
  if (frage != std::string_view::npos) {
    u.anfrage = std::string(rest.substr(frage + 1));
    rest = rest.substr(0, frage);
  }
  // Without a leading "/", a scheme makes the rest opaque and ends parsing undecoded; without one,
  // a ":" in the first segment is refused as url.Parse refuses it.
  if (!rest.starts_with('/')) {
    if (!u.schema.empty()) {
      u.opak = std::string(rest);
      return {};
    }
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return fehlschlag("first path segment in URL cannot contain colon");
    }
  }
  // With a scheme "//" always opens an authority; without one "///a" stays a path while "//h/a"
  // gives host "h" and path "/a".
  if ((!u.schema.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view autoritaet = rest.substr(2);
    rest = {};
    if (size_t schraeg = autoritaet.find('/'); schraeg != std::string_view::npos) {
      rest = autoritaet.substr(schraeg);
      autoritaet = autoritaet.substr(0, schraeg);
    }
    // The last "@" splits, so "a@b@h" gives user information "a@b" and host "h".
    size_t at = autoritaet.rfind('@');
    auto host = hostLesen(at == std::string_view::npos ? autoritaet : autoritaet.substr(at + 1));
    if (!host) return fehlschlag(host.error());
    u.host = std::move(*host);
    if (at != std::string_view::npos) {
      std::string_view benutzer = autoritaet.substr(0, at);
      if (!gueltigerBenutzer(benutzer)) return fehlschlag("net/url: invalid userinfo");
      // The first ":" splits name from password, so a password may hold ":"; both are decoded and
      // rejoined with ":", and `mitBenutzer` is set even for an empty user part.
      size_t trenner = benutzer.find(':');
      auto name = entschluesseln(benutzer.substr(0, trenner), Teil::Benutzer);
      if (!name) return fehlschlag(name.error());
      u.benutzer = std::move(*name);
      if (trenner != std::string_view::npos) {
        auto kennwort = entschluesseln(benutzer.substr(trenner + 1), Teil::Benutzer);
        if (!kennwort) return fehlschlag(kennwort.error());
        u.benutzer += ":" + *kennwort;
      }
      u.mitBenutzer = true;
    }
  }
  auto pfad = entschluesseln(rest, Teil::Pfad);
  if (!pfad) return fehlschlag(pfad.error());
  u.pfad = std::move(*pfad);
  return {};
}

// Host and port of "host:port" or "[v6]:port" as url.URL.Hostname and Port split them.
std::pair<std::string_view, std::string_view> hostUndPort(std::string_view h) {
  std::string_view port;
  // A port is split off only when the text after the last ":" is digits: "[::1]" keeps its last
  // ":" and loses its brackets, giving "::1", while "[::1]:80" gives "::1" and "80".
  size_t doppelpunkt = h.rfind(':');
  if (doppelpunkt != std::string_view::npos && gueltigerPort(h.substr(doppelpunkt))) {
    port = h.substr(doppelpunkt + 1);
    h = h.substr(0, doppelpunkt);
  }
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return {h, port};
}

}  // namespace

std::string Url::hostname() const { return std::string(hostUndPort(host).first); }

std::string Url::port() const { return std::string(hostUndPort(host).second); }

Result<Url> urlParsen(std::string_view text) {
  Url u;
  // The fragment is split off first, so a "#" never reaches the host or path; with none, `vorne`
  // is the whole text.
  size_t raute = text.find('#');
  std::string_view vorne = text.substr(0, raute);
  if (auto ok = zerlegen(vorne, u); !ok) {
    return fehlschlag(Error::mitPrefix("parse " + quote(vorne), ok.error()));
  }
  if (raute != std::string_view::npos) {
    auto fragment = entschluesseln(text.substr(raute + 1), Teil::Fragment);
    if (!fragment) return fehlschlag(Error::mitPrefix("parse " + quote(text), fragment.error()));
    u.fragment = std::move(*fragment);
  }
  return u;
}

std::optional<std::string> prozentDekodieren(std::string_view text, bool plus) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || !istHex(text[i + 1]) || !istHex(text[i + 2])) return std::nullopt;
      s += static_cast<char>(hexWert(text[i + 1]) << 4 | hexWert(text[i + 2]));
      i += 2;
    } else {
      // Only a literal "+" becomes a blank: with `plus`, "a%2Bb+c" gives "a+b c".
      s += plus && text[i] == '+' ? ' ' : text[i];
    }
  }
  return s;
}

}  // namespace tavik::basis
