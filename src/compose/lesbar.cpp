#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <map>
#include <string>

#include "basis/quote.h"
#include "compose/compose.h"

namespace tavik::compose {

namespace {

using basis::Json;

// Writes s as a quoted JSON string. ASCII bytes are escaped one by one. A byte of 0x80 or above
// starts a UTF-8 sequence, which is decoded to learn its length n. Valid multi-byte characters are
// then copied unchanged, and only broken bytes and the two JavaScript line separators become
// escapes.
void textSchreiben(std::string& aus, const std::string& s, Lesbar art) {
  constexpr char kHex[] = "0123456789abcdef";
  aus += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"':
          aus += "\\\"";
          break;
        case '\\':
          aus += "\\\\";
          break;
        case '\b':
          aus += "\\b";
          break;
        case '\f':
          aus += "\\f";
          break;
        case '\n':
          aus += "\\n";
          break;
        case '\r':
          aus += "\\r";
          break;
        case '\t':
          aus += "\\t";
          break;
        case '<':
        case '>':
        case '&':
          if (art.htmlEscapes) {
            aus += "\\u00";
            aus += kHex[b >> 4];
            aus += kHex[b & 0xF];
          } else {
            aus += static_cast<char>(b);
          }
          break;
        default:
          if (b < 0x20) {
            aus += "\\u00";
            aus += kHex[b >> 4];
            aus += kHex[b & 0xF];
          } else {
            aus += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    auto [r, n] = basis::utf8Dekodieren(s, i);
    if (r == 0xFFFD && n == 1) {
      aus += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      // Kept out of the file in raw form: JavaScript readers take them for line ends.
      aus += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      aus.append(s, i, n);
    }
    i += n;
  }
  aus += '"';
}

// Floats as the other JSON writers of this system's peers print them: the shortest text that reads
// back the same, without exponent between 1e-6 and 1e21, and with a one-digit exponent kept short.
basis::Result<void> zahlSchreiben(std::string& aus, double d) {
  // NaN and infinities have no JSON form, so the whole write fails and the error travels up
  // through schreiben.
  if (!std::isfinite(d)) return basis::fehlschlag(fmt::format("json: unsupported value: {}", d));
  double betrag = std::fabs(d);
  // Zero is kept out of the exponent case, so 0 and -0 print in fixed form as "0" and "-0".
  bool exponent = betrag != 0 && (betrag < 1e-6 || betrag >= 1e21);
  char puffer[64];
  // Without a precision argument, to_chars prints the shortest text that reads back to the same
  // double, in the chosen form. Fixed output is only used below 1e21, so it fits the buffer.
  auto [ende, ec] =
      std::to_chars(puffer, puffer + sizeof puffer, d,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string t(puffer, ende);
  size_t n = t.size();
  // to_chars pads the exponent to two digits, so a one-digit negative exponent loses its zero:
  // 1.5e-07 becomes 1.5e-7. Positive exponents here are at least 21, and three-digit ones such as
  // e-100 fail the 'e' test, so both stay as printed.
  if (exponent && n >= 4 && t[n - 4] == 'e' && t[n - 3] == '-' && t[n - 2] == '0') {
    t[n - 2] = t[n - 1];
    t.pop_back();
  }
  aus += t;
  return {};
}

// Starts a new line indented by two spaces per level.
void einruecken(std::string& aus, int ebene) {
  aus += '\n';
  aus.append(static_cast<size_t>(ebene) * 2, ' ');
}

// Writes one value, recursing one level deeper for each array or object. Object members come out
// in Json iteration order, which the tests show sorted bytewise by key.
basis::Result<void> schreiben(std::string& aus, const Json& w, int ebene, Lesbar art) {
  switch (w.type()) {
    case Json::value_t::null:
      aus += "null";
      return {};
    case Json::value_t::boolean:
      aus += w.get<bool>() ? "true" : "false";
      return {};
    case Json::value_t::number_integer:
      aus += fmt::format("{}", w.get<int64_t>());
      return {};
    case Json::value_t::number_unsigned:
      aus += fmt::format("{}", w.get<uint64_t>());
      return {};
    case Json::value_t::number_float:
      return zahlSchreiben(aus, w.get<double>());
    case Json::value_t::string:
      textSchreiben(aus, w.get_ref<const std::string&>(), art);
      return {};
    case Json::value_t::array:
    case Json::value_t::object:
      break;
    default:
      return basis::fehlschlag(fmt::format("json: unsupported type: {}", w.type_name()));
  }
  bool objekt = w.is_object();
  // Empty containers stay on one line as {} or [] instead of opening and closing on separate
  // lines.
  if (w.empty()) {
    aus += objekt ? "{}" : "[]";
    return {};
  }
  aus += objekt ? '{' : '[';
  bool erstes = true;
  for (auto it = w.begin(); it != w.end(); ++it) {
    if (!erstes) aus += ',';
    erstes = false;
    einruecken(aus, ebene + 1);
    if (objekt) {
      textSchreiben(aus, it.key(), art);
      aus += ": ";
    }
    // A failure in any nested value stops the write at once. The partial text in aus is then
    // dropped by LesbaresJSON.
    if (auto r = schreiben(aus, *it, ebene + 1, art); !r) return r;
  }
  einruecken(aus, ebene);
  aus += objekt ? '}' : ']';
  return {};
}

// One JSON value given as text, indented anew from `ebene` on: white space outside strings is
// replaced by the readable layout, everything else keeps its bytes, except the escapes `art`
// asks for inside strings. Iterative, so deep nesting cannot exhaust the stack.
void rohEinruecken(std::string& aus, std::string_view roh, int ebene, Lesbar art) {
  // Only the four JSON white space characters count. Outside strings they are dropped, and the
  // layout is generated instead.
  auto leer = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  auto naechstes = [&](size_t i) {
    while (i < roh.size() && leer(roh[i])) ++i;
    return i;
  };
  for (size_t i = 0; i < roh.size(); ++i) {
    char c = roh[i];
    if (leer(c)) continue;
    switch (c) {
      case '{':
      case '[': {
        // Looks past white space for the matching closer. An empty container is written as {} or
        // [], and i jumps to its closer, so the closer case never sees it and ebene stays
        // balanced.
        size_t n = naechstes(i + 1);
        char zu = c == '{' ? '}' : ']';
        if (n < roh.size() && roh[n] == zu) {
          aus += c;
          aus += zu;
          i = n;
        } else {
          aus += c;
          einruecken(aus, ++ebene);
        }
        break;
      }
      case '}':
      case ']':
        // Closers step back one level before the line break, so the bracket lines up with its
        // opening line. Example: `{ "a":1 }` at level 1 gives {, a new line with four spaces, "a":
        // 1, a new line with two spaces, then }.
        einruecken(aus, --ebene);
        aus += c;
        break;
      case ',':
        aus += ',';
        einruecken(aus, ebene);
        break;
      case ':':
        aus += ": ";
        break;
      case '"': {
        aus += '"';
        // Copies the string up to its closing quote. i is left on that quote for the outer loop's
        // increment.
        for (++i; i < roh.size() && roh[i] != '"'; ++i) {
          char z = roh[i];
          // A backslash is copied together with the next byte, so an escaped quote does not end
          // the string and existing escapes stay as written.
          if (z == '\\') {
            aus += z;
            if (++i < roh.size()) aus += roh[i];
          } else if (art.htmlEscapes && (z == '<' || z == '>' || z == '&')) {
            aus += fmt::format("\\u{:04x}", static_cast<unsigned>(z));
          } else if (art.htmlEscapes && roh.substr(i, 2) == "\xe2\x80" && i + 2 < roh.size() &&
                     (roh[i + 2] == '\xa8' || roh[i + 2] == '\xa9')) {
            aus += roh[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            i += 2;
          } else {
            aus += z;
          }
        }
        aus += '"';
        break;
      }
      default:
        aus += c;
    }
  }
}

}  // namespace

// Lays out a whole value from level 0 and ends the text with a line feed. On failure only the
// error is returned.
basis::Result<std::string> LesbaresJSON(const Json& wert, Lesbar art) {
  std::string aus;
  if (auto r = schreiben(aus, wert, 0, art); !r) return basis::fehlschlag(r.error());
  aus += '\n';
  return aus;
}

basis::Result<std::string> LesbaresObjekt(
    const std::vector<std::pair<std::string, std::string>>& felder, Lesbar art) {
  // The map sorts keys bytewise, and a repeated key keeps the last value given. The views point
  // into felder, which outlives the map.
  std::map<std::string, std::string_view> sortiert;
  for (const auto& [schluessel, roh] : felder) {
    // Each value must be one complete JSON text. The tests show an unclosed "{" and "1 2" both
    // refused. rohEinruecken depends on this, because it does not check structure itself.
    if (auto geprueft = basis::RohJSON::aus(roh); !geprueft)
      return basis::fehlschlag(geprueft.error());
    sortiert[schluessel] = roh;
  }
  if (sortiert.empty()) return std::string("{}\n");
  std::string aus = "{";
  bool erstes = true;
  for (const auto& [schluessel, roh] : sortiert) {
    if (!erstes) aus += ',';
    erstes = false;
    einruecken(aus, 1);
    textSchreiben(aus, schluessel, art);
    aus += ": ";
    // Values are re-laid from level 1, so their lines sit under this object's keys.
    rohEinruecken(aus, roh, 1, art);
  }
  aus += "\n}\n";
  return aus;
}

}  // namespace tavik::compose
