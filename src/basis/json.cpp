#include "basis/json.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "basis/text.h"

namespace tavik::basis {

namespace {

// JSON white space is exactly these four bytes; form feed or vertical tab are not skipped and
// reach the caller as invalid characters.
bool istLeer(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Quotes a byte for error messages: printable ASCII as itself in single quotes, the single quote
// backslash-escaped, anything else as two lowercase hex digits, so a NUL byte reads '\x00'.
std::string zeichenText(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  if (u >= 0x20 && u < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("'\\x{:02x}'", u);
}

// Messages follow the pattern "invalid character <c> <kontext>", e.g. invalid character '1' after
// object key.
Error syntaxFehler(char c, std::string_view kontext) {
  return Error(fmt::format("invalid character {} {}", zeichenText(c), kontext));
}

Error endeFehler() { return Error("unexpected end of JSON input"); }

// Length of the UTF-8 sequence at s[i], or 0 when it is not valid UTF-8.
size_t utf8Laenge(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The lead byte fixes the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4;
  // continuation bytes and 0xf8 and above give 0. E.g. 0xc3 >> 5 is 6, so 0xc3 0xa4 is a two-byte
  // sequence.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xc0) != 0x80) return 0;
  // Lead bytes 0xc0 and 0xc1 could only encode values below 0x80, which have a one-byte form.
  if (n == 2 && c < 0xc2) return 0;
  if (n == 3) {
    unsigned cp = ((c & 0x0f) << 12) | ((b(i + 1) & 0x3f) << 6) | (b(i + 2) & 0x3f);
    // Three-byte forms must encode at least 0x800 and never a UTF-16 surrogate.
    if (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  }
  if (n == 4) {
    unsigned cp = ((c & 0x07) << 18) | ((b(i + 1) & 0x3f) << 12) | ((b(i + 2) & 0x3f) << 6) |
                  (b(i + 3) & 0x3f);
    // Four-byte forms cover 0x10000 to 0x10ffff; lead bytes 0xf5 to 0xf7 exceed the top and are
    // refused here.
    if (cp < 0x10000 || cp > 0x10ffff) return 0;
  }
  return n;
}

// Scans a string starting at the opening quote; returns the offset after the closing quote.
Result<size_t> stringEnde(std::string_view s, size_t i) {
  // Skip the opening quote; from here i always points at the next unread byte.
  ++i;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') return i + 1;
    if (c == '\\') {
      if (i + 1 >= s.size()) return fehlschlag(endeFehler());
      char e = s[i + 1];
      if (e == 'u') {
        for (size_t k = 2; k < 6; ++k) {
          if (i + k >= s.size()) return fehlschlag(endeFehler());
          if (!istHex(s[i + k]))
            return fehlschlag(syntaxFehler(s[i + k], "in \\u hexadecimal character escape"));
        }
        i += 6;
        continue;
      }
      if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos)
        return fehlschlag(syntaxFehler(e, "in string escape code"));
      i += 2;
      continue;
    }
    // Raw control bytes below 0x20 must be escaped inside strings.
    if (static_cast<unsigned char>(c) < 0x20)
      return fehlschlag(syntaxFehler(c, "in string literal"));
    // Any other byte starts a UTF-8 sequence that is consumed whole.
    size_t n = utf8Laenge(s, i);
    if (n == 0) return fehlschlag(Error("invalid UTF-8 in string literal"));
    i += n;
  }
  return fehlschlag(endeFehler());
}

// Follows the JSON number grammar and returns the offset after it without looking at what follows:
// in "01" it stops after the 0, leaving the caller to refuse the 1. Trace "-0.5e+3": sign, 0, '.',
// 5, 'e', '+', 3, ending at 7.
Result<size_t> zahlEnde(std::string_view s, size_t i) {
  auto ziffer = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  // Reports end of input when the missing digit position lies past the text, otherwise names the
  // byte found there.
  auto fehlerBei = [&](size_t k, std::string_view was) -> Result<size_t> {
    if (k >= s.size()) return fehlschlag(endeFehler());
    return fehlschlag(syntaxFehler(s[k], was));
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (!ziffer(i)) return fehlerBei(i, "in numeric literal");
  if (s[i] == '0') {
    ++i;
  } else {
    while (ziffer(i)) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!ziffer(i)) return fehlerBei(i, "after decimal point in numeric literal");
    while (ziffer(i)) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!ziffer(i)) return fehlerBei(i, "in exponent of numeric literal");
    while (ziffer(i)) ++i;
  }
  return i;
}

size_t leerUeberspringen(std::string_view s, size_t i) {
  while (i < s.size() && istLeer(s[i])) ++i;
  return i;
}

// The value of the four hexadecimal digits at s[i]; the caller has checked they are there.
char32_t hexWert(std::string_view s, size_t i) {
  char32_t w = 0;
  for (size_t k = i; k < i + 4; ++k) w = w * 16 + static_cast<char32_t>(basis::hexWert(s[k]));
  return w;
}

bool istHochSurrogat(char32_t c) { return c >= 0xd800 && c <= 0xdbff; }
bool istTiefSurrogat(char32_t c) { return c >= 0xdc00 && c <= 0xdfff; }

// Whether the \u escape at s[i] holds a surrogate that the escape after it completes to a pair.
bool surrogatPaar(std::string_view s, size_t i) {
  return istHochSurrogat(hexWert(s, i + 2)) && i + 12 <= s.size() && s[i + 6] == '\\' &&
         s[i + 7] == 'u' && istTiefSurrogat(hexWert(s, i + 8));
}

// The text of a checked string literal (quotes included) decoded as Go decodes it: a surrogate
// escape that does not pair with the escape after it stands for U+FFFD.
std::string textDekodieren(std::string_view literal) {
  std::string aus;
  aus.reserve(literal.size());
  // ende indexes the closing quote, so the loop stops before it; the opening quote at 0 is skipped
  // by starting at 1.
  size_t ende = literal.size() - 1;
  for (size_t i = 1; i < ende;) {
    char c = literal[i];
    if (c != '\\') {
      aus += c;
      ++i;
      continue;
    }
    char e = literal[i + 1];
    if (e != 'u') {
      switch (e) {
        case 'b':
          aus += '\b';
          break;
        case 'f':
          aus += '\f';
          break;
        case 'n':
          aus += '\n';
          break;
        case 'r':
          aus += '\r';
          break;
        case 't':
          aus += '\t';
          break;
        default:
          aus += e;
          break;  // " \ /
      }
      i += 2;
      continue;
    }
    char32_t w = hexWert(literal, i + 2);
    if (surrogatPaar(literal, i)) {
      utf8Anhaengen(aus, 0x10000 + ((w - 0xd800) << 10) + (hexWert(literal, i + 8) - 0xdc00));
      i += 12;
      continue;
    }
    // A surrogate without its partner, high or low, becomes U+FFFD; any other code point is
    // appended as it is.
    utf8Anhaengen(aus, istHochSurrogat(w) || istTiefSurrogat(w) ? 0xfffd : w);
    i += 6;
  }
  return aus;
}

// Checked JSON text with every surrogate escape that is not half of a pair written as \ufffd,
// or nothing when there is none. The parser refuses such escapes; Go's reader, which our peers
// follow, reads them as U+FFFD.
std::optional<std::string> einzelneSurrogateErsetzt(std::string_view s) {
  std::optional<std::string> aus;
  // kopiert is the offset up to which s has been copied into aus; aus is created only at the first
  // lone surrogate, so the common case allocates nothing.
  size_t kopiert = 0;
  // Backslashes occur only inside strings of checked JSON, so no string state is needed.
  for (size_t i = s.find('\\'); i != std::string_view::npos; i = s.find('\\', i)) {
    if (s[i + 1] != 'u') {
      i += 2;
      continue;
    }
    char32_t w = hexWert(s, i + 2);
    if (!istHochSurrogat(w) && !istTiefSurrogat(w)) {
      i += 6;
      continue;
    }
    // A complete pair is kept and both escapes are skipped.
    if (surrogatPaar(s, i)) {
      i += 12;
      continue;
    }
    if (!aus) aus.emplace().reserve(s.size());
    aus->append(s.substr(kopiert, i - kopiert));
    aus->append("\\ufffd");
    i += 6;
    kopiert = i;
  }
  // Append the tail after the last replaced escape.
  if (aus) aus->append(s.substr(kopiert));
  return aus;
}

}  // namespace

// Keeps an explicit stack of open containers instead of recursing. Each turn of the outer loop
// reads one value; the inner loop then closes finished containers or, on a comma, moves to the
// next value, reading key and colon in objects. Trace [1,[]]: push '[', read 1, comma, push '[',
// see ']' and pop, inner loop sees ']' and pops, stack empty, return 6.
Result<size_t> jsonWertEnde(std::string_view s, size_t i) {
  // Each open container is one entry: '[' or '{'. `erwarteWert` says a value must come next.
  std::vector<char> stapel;
  i = leerUeberspringen(s, i);
  for (;;) {
    // A value starts here.
    if (i >= s.size()) return fehlschlag(endeFehler());
    char c = s[i];
    if (c == '{' || c == '[') {
      // The check comes before the push, so exactly kJsonMaxTiefe nested levels are accepted and
      // one more is refused.
      if (static_cast<int>(stapel.size()) >= kJsonMaxTiefe)
        return fehlschlag(Error("exceeded max depth"));
      stapel.push_back(c);
      i = leerUeberspringen(s, i + 1);
      if (i >= s.size()) return fehlschlag(endeFehler());
      // After '{' either '}' closes it at once, or a key string and ':' must follow and continue
      // reads the member's value.
      if (c == '{') {
        if (s[i] == '}') {
          stapel.pop_back();
          ++i;
        } else {
          if (s[i] != '"')
            return fehlschlag(syntaxFehler(s[i], "looking for beginning of object key string"));
          auto e = stringEnde(s, i);
          if (!e) return fehlschlag(e.error());
          i = leerUeberspringen(s, *e);
          if (i >= s.size()) return fehlschlag(endeFehler());
          if (s[i] != ':') return fehlschlag(syntaxFehler(s[i], "after object key"));
          i = leerUeberspringen(s, i + 1);
          continue;
        }
      } else if (s[i] == ']') {
        stapel.pop_back();
        ++i;
      } else {
        // A non-empty array: its first element starts at i.
        continue;
      }
    } else if (c == '"') {
      auto e = stringEnde(s, i);
      if (!e) return fehlschlag(e.error());
      i = *e;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      auto e = zahlEnde(s, i);
      if (!e) return fehlschlag(e.error());
      i = *e;
    } else if (c == 't' || c == 'f' || c == 'n') {
      // The first byte picks the literal and every byte must then match; "tru" runs out and
      // reports end of input.
      std::string_view wort = c == 't' ? "true" : c == 'f' ? "false" : "null";
      for (size_t k = 0; k < wort.size(); ++k) {
        if (i + k >= s.size()) return fehlschlag(endeFehler());
        if (s[i + k] != wort[k]) return fehlschlag(syntaxFehler(s[i + k], "in literal"));
      }
      i += wort.size();
    } else {
      return fehlschlag(syntaxFehler(c, "looking for beginning of value"));
    }
    // A value ended: close containers or move on to the next element.
    for (;;) {
      // With no open container the value is complete; trailing bytes are left to the caller.
      if (stapel.empty()) return i;
      i = leerUeberspringen(s, i);
      if (i >= s.size()) return fehlschlag(endeFehler());
      char top = stapel.back();
      char n = s[i];
      if (n == ',') {
        i = leerUeberspringen(s, i + 1);
        if (top == '{') {
          if (i >= s.size()) return fehlschlag(endeFehler());
          if (s[i] != '"')
            return fehlschlag(syntaxFehler(s[i], "looking for beginning of object key string"));
          auto e = stringEnde(s, i);
          if (!e) return fehlschlag(e.error());
          i = leerUeberspringen(s, *e);
          if (i >= s.size()) return fehlschlag(endeFehler());
          if (s[i] != ':') return fehlschlag(syntaxFehler(s[i], "after object key"));
          i = leerUeberspringen(s, i + 1);
        }
        break;
      }
      // A closer must match the innermost container; the closed container is then a finished value
      // of its parent, so the loop repeats.
      if ((top == '{' && n == '}') || (top == '[' && n == ']')) {
        stapel.pop_back();
        ++i;
        continue;
      }
      return fehlschlag(
          syntaxFehler(n, top == '{' ? "after object key:value pair" : "after array element"));
    }
  }
}

// The scanner runs first so that syntax errors carry Go-style messages and too deep input is
// refused before nlohmann's parser sees it.
Result<Json> jsonLesen(std::string_view text) {
  auto ende = jsonWertEnde(text, 0);
  if (!ende) return fehlschlag(ende.error());
  size_t rest = leerUeberspringen(text, *ende);
  if (rest != text.size()) return fehlschlag(syntaxFehler(text[rest], "after top-level value"));
  try {
    // Only when a lone surrogate was found is a rewritten copy parsed; otherwise the input is
    // parsed in place.
    if (auto ersetzt = einzelneSurrogateErsetzt(text)) return Json::parse(*ersetzt);
    return Json::parse(text.begin(), text.end());
  } catch (const Json::out_of_range&) {
    // Numbers beyond a double's range are valid JSON but no number this program can hold.
    return fehlschlag(Error("number out of range"));
  } catch (const std::exception& e) {
    return fehlschlag(Error(e.what()));
  }
}

// The returned views point into text, so text must outlive the result. Duplicate keys each get
// their own entry in input order; e.g. {"a" : [1 ]} yields ("a", "[1 ]").
Result<std::vector<std::pair<std::string, std::string_view>>> objektFelder(std::string_view text) {
  auto ende = jsonWertEnde(text, 0);
  if (!ende) return fehlschlag(ende.error());
  size_t rest = leerUeberspringen(text, *ende);
  if (rest != text.size()) return fehlschlag(syntaxFehler(text[rest], "after top-level value"));
  size_t i = leerUeberspringen(text, 0);
  // White space is skipped; the validated value is an object exactly when it starts with '{'.
  if (text[i] != '{') return fehlschlag(Error("not a JSON object"));
  std::vector<std::pair<std::string, std::string_view>> felder;
  // The whole text is valid, so the walk below needs no error handling of its own.
  i = leerUeberspringen(text, i + 1);
  while (text[i] != '}') {
    size_t schluesselEnde = *stringEnde(text, i);
    std::string schluessel = textDekodieren(text.substr(i, schluesselEnde - i));
    i = leerUeberspringen(text, schluesselEnde);
    // Skips the colon, which validation guarantees is the next byte.
    i = leerUeberspringen(text, i + 1);  // ':'
    // Scanning the value again yields its end.
    size_t wertEnde = *jsonWertEnde(text, i);
    felder.emplace_back(std::move(schluessel), text.substr(i, wertEnde - i));
    i = leerUeberspringen(text, wertEnde);
    if (text[i] == ',') i = leerUeberspringen(text, i + 1);
  }
  return felder;
}

void htmlEscapes(std::string& text) {
  // Most texts have nothing to escape; they are only read, not copied.
  auto zuErsetzen = [&](size_t i) -> size_t {
    char c = text[i];
    if (c == '<' || c == '>' || c == '&') return 1;
    // The i + 2 < size check keeps the lookahead inside the text.
    if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xa8' || text[i + 2] == '\xa9'))
      return 3;
    return 0;
  };
  size_t i = 0;
  while (i < text.size() && zuErsetzen(i) == 0) ++i;
  if (i == text.size()) return;
  std::string aus;
  aus.reserve(text.size() + 32);
  size_t von = 0;
  for (; i < text.size(); ++i) {
    size_t n = zuErsetzen(i);
    if (n == 0) continue;
    // Copy the unchanged bytes since the last escape, then the escape itself.
    aus.append(text, von, i - von);
    char c = text[i];
    aus += c == '<'                ? "\\u003c"
           : c == '>'              ? "\\u003e"
           : c == '&'              ? "\\u0026"
           : text[i + 2] == '\xa8' ? "\\u2028"
                                   : "\\u2029";
    // Together with the loop's ++i this skips the rest of a three-byte sequence; von marks the
    // first byte not yet copied.
    i += n - 1;
    von = i + 1;
  }
  aus.append(text, von, std::string::npos);
  text = std::move(aus);
}

std::string jsonText(const Json& wert) {
  // Compact output (indent -1), non-ASCII kept as UTF-8 (ensure_ascii false), and invalid UTF-8
  // replaced by U+FFFD instead of throwing.
  std::string text = wert.dump(-1, ' ', false, Json::error_handler_t::replace);
  htmlEscapes(text);
  return text;
}

// Stores only the value's bytes, e.g. " 1 " keeps "1". Empty or all-white-space text fails with
// end of input, so a successful result is never empty.
Result<RohJSON> RohJSON::aus(std::string_view text) {
  size_t start = leerUeberspringen(text, 0);
  auto ende = jsonWertEnde(text, start);
  if (!ende) return fehlschlag(ende.error());
  size_t rest = leerUeberspringen(text, *ende);
  if (rest != text.size()) return fehlschlag(syntaxFehler(text[rest], "after top-level value"));
  return RohJSON(std::string(text.substr(start, *ende - start)));
}

std::string RohJSON::kompakt() const {
  std::string aus;
  aus.reserve(text_.size());
  bool imText = false;
  for (size_t i = 0; i < text_.size(); ++i) {
    char c = text_[i];
    if (imText) {
      aus += c;
      if (c == '\\' && i + 1 < text_.size()) {
        aus += text_[++i];
      } else if (c == '"') {
        imText = false;
      }
      continue;
    }
    if (istLeer(c)) continue;
    if (c == '"') imText = true;
    aus += c;
  }
  return aus;
}

Result<Json> RohJSON::wert() const {
  if (leer()) return Json(nullptr);
  return jsonLesen(text_);
}

// A comma precedes every field but the first. The name is encoded as a JSON string; json is
// appended unchanged and escaped only in fertig, along with the whole object.
ObjektSchreiber& ObjektSchreiber::kodiert(std::string_view name, std::string_view json) {
  if (!erstes_) text_ += ',';
  erstes_ = false;
  text_ += Json(std::string(name)).dump(-1, ' ', false, Json::error_handler_t::replace);
  text_ += ':';
  text_ += json;
  return *this;
}

ObjektSchreiber& ObjektSchreiber::feld(std::string_view name, const Json& wert) {
  return kodiert(name, wert.dump(-1, ' ', false, Json::error_handler_t::replace));
}

ObjektSchreiber& ObjektSchreiber::roh(std::string_view name, const RohJSON& roh) {
  return kodiert(name, roh.leer() ? std::string("null") : roh.kompakt());
}

// Closes the object, escapes it and moves the text out, so fertig is the last call on a writer.
std::string ObjektSchreiber::fertig() {
  text_ += '}';
  htmlEscapes(text_);
  return std::move(text_);
}

namespace {}  // namespace

// An exact match is a direct lookup. Otherwise keys are tried in iteration order, which is byte
// order, so among several case variants the first in byte order wins. Non-objects yield nullptr.
const Json* feldSuchen(const Json& objekt, std::string_view name) {
  if (!objekt.is_object()) return nullptr;
  auto it = objekt.find(std::string(name));
  if (it != objekt.end()) return &*it;
  for (auto i = objekt.begin(); i != objekt.end(); ++i)
    if (gleichOhneFall(i.key(), name)) return &*i;
  return nullptr;
}

std::string_view jsonTypwort(const Json& wert) {
  switch (wert.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::null:
      return "null";
    default:
      // Signed, unsigned and floating numbers all land here, as does any other type.
      return "number";
  }
}

Error typFehler(std::string_view jsonTyp, std::string_view ort, std::string_view typ) {
  return Error(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", jsonTyp, ort, typ));
}

Result<int64_t> alsGanz(const Json& wert, std::string_view ort, std::string_view typ) {
  if (wert.is_number_integer()) {
    // Values stored as unsigned are refused above INT64_MAX, e.g. 18446744073709551615.
    if (wert.is_number_unsigned() &&
        wert.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return fehlschlag(typFehler(fmt::format("number {}", wert.dump()), ort, typ));
    return wert.get<int64_t>();
  }
  // Any number parsed as floating point is refused with its dumped text, e.g. 1.5 gives "number
  // 1.5"; integers too large for uint64 are read as floats and end here too.
  if (wert.is_number_float())
    return fehlschlag(typFehler(fmt::format("number {}", wert.dump()), ort, typ));
  // Non-numbers are named by their JSON type only.
  return fehlschlag(typFehler(jsonTypwort(wert), ort, typ));
}

Result<std::optional<std::string>> leseTextOpt(const Json& objekt, std::string_view name,
                                               std::string_view ort) {
  const Json* f = feldSuchen(objekt, name);
  // A missing field and an explicit null both read as absent.
  if (f == nullptr || f->is_null()) return std::optional<std::string>();
  if (!f->is_string()) return fehlschlag(typFehler(jsonTypwort(*f), ort, "string"));
  return std::optional<std::string>(f->get<std::string>());
}

Result<std::optional<int64_t>> leseGanzOpt(const Json& objekt, std::string_view name,
                                           std::string_view ort) {
  const Json* f = feldSuchen(objekt, name);
  if (f == nullptr || f->is_null()) return std::optional<int64_t>();
  auto g = alsGanz(*f, ort, "int");
  if (!g) return fehlschlag(g.error());
  return std::optional<int64_t>(*g);
}

Result<std::optional<bool>> leseFlagOpt(const Json& objekt, std::string_view name,
                                        std::string_view ort) {
  const Json* f = feldSuchen(objekt, name);
  if (f == nullptr || f->is_null()) return std::optional<bool>();
  if (!f->is_boolean()) return fehlschlag(typFehler(jsonTypwort(*f), ort, "bool"));
  return std::optional<bool>(f->get<bool>());
}

Result<std::string> leseText(const Json& objekt, std::string_view name, std::string_view ort) {
  auto r = leseTextOpt(objekt, name, ort);
  if (!r) return fehlschlag(r.error());
  // Absence becomes the zero value: "" here, 0 and false in the two readers below.
  return r->value_or("");
}

Result<int64_t> leseGanz(const Json& objekt, std::string_view name, std::string_view ort) {
  auto r = leseGanzOpt(objekt, name, ort);
  if (!r) return fehlschlag(r.error());
  return r->value_or(0);
}

Result<bool> leseFlag(const Json& objekt, std::string_view name, std::string_view ort) {
  auto r = leseFlagOpt(objekt, name, ort);
  if (!r) return fehlschlag(r.error());
  return r->value_or(false);
}

}  // namespace tavik::basis
