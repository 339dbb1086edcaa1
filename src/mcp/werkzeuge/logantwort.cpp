#include "mcp/werkzeuge/logantwort.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>

#include "basis/json.h"
#include "basis/quote.h"
#include "basis/text.h"

namespace tavik::mcp {
namespace {

using basis::gleichOhneFall;

bool istLeer(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One forward pass over a JSON document with the syntax errors of the other answer readers. The
// caller walks the parts it needs with `objekt` and `liste` and skips the rest, so a document of
// any size is read with memory for the kept strings only. Not thread-safe.
class Abtaster {
 public:
  explicit Abtaster(std::string_view s) : s_(s) {}

  void leer() {
    while (i_ < s_.size() && istLeer(s_[i_])) ++i_;
  }
  bool amEnde() const { return i_ >= s_.size(); }

  // The error for the byte at the current position (or the end of input), found `wo`.
  basis::Error syntax(std::string_view wo) const {
    if (amEnde()) return basis::Error("unexpected end of JSON input");
    const auto c = static_cast<unsigned char>(s_[i_]);
    std::string zeichen = c == '\''                 ? "'\\''"
                          : c == '"'                ? "'\"'"
                          : (c >= 0x20 && c < 0x7f) ? fmt::format("'{}'", static_cast<char>(c))
                                                    : fmt::format("'\\x{:02x}'", c);
    return basis::Error(fmt::format("invalid character {} {}", zeichen, wo));
  }

  // The JSON type of the value that starts here, in the words of type errors.
  basis::Result<std::string_view> art() {
    leer();
    if (amEnde()) return basis::fehlschlag(syntax(""));
    switch (s_[i_]) {
      case '{':
        return std::string_view("object");
      case '[':
        return std::string_view("array");
      case '"':
        return std::string_view("string");
      case 't':
      case 'f':
        return std::string_view("bool");
      case 'n':
        return std::string_view("null");
      default:
        if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) return std::string_view("number");
        return basis::fehlschlag(syntax("looking for beginning of value"));
    }
  }

  // The string at the current position; decoded into `ziel` when it is given, else only checked.
  basis::Result<void> text(std::string* ziel) {
    ++i_;
    for (;;) {
      const size_t anfang = i_;
      while (i_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      if (ziel != nullptr) ziel->append(s_.substr(anfang, i_ - anfang));
      if (amEnde()) return basis::fehlschlag(syntax(""));
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return {};
      }
      if (c < 0x20) return basis::fehlschlag(syntax("in string literal"));
      if (c >= 0x80) {
        auto [r, n] = basis::utf8Dekodieren(s_, i_);
        if (ziel != nullptr) {
          if (r == U'\uFFFD' && n == 1) {
            ziel->append("\uFFFD");
          } else {
            ziel->append(s_.substr(i_, n));
          }
        }
        i_ += n;
        continue;
      }
      if (auto ok = escape(ziel); !ok) return ok;
    }
  }

  // A whole value of any kind, checked and passed over; nesting is walked without recursion.
  basis::Result<void> ueberspringen() {
    std::vector<char> offen;
    for (;;) {
      auto was = art();
      if (!was) return basis::fehlschlag(was.error());
      const char c = s_[i_];
      if (c == '{' || c == '[') {
        if (offen.size() >= static_cast<size_t>(basis::kJsonMaxTiefe)) {
          return basis::fehlschlag("exceeded max depth");
        }
        offen.push_back(c);
        ++i_;
        leer();
        if (amEnde()) return basis::fehlschlag(syntax(""));
        if (s_[i_] == (c == '{' ? '}' : ']')) {
          offen.pop_back();
          ++i_;
        } else {
          if (c == '{') {
            if (auto ok = schluessel(nullptr); !ok) return ok;
          }
          continue;
        }
      } else if (auto ok = skalar(); !ok) {
        return ok;
      }
      for (;;) {
        if (offen.empty()) return {};
        leer();
        if (amEnde()) return basis::fehlschlag(syntax(""));
        const char oben = offen.back();
        if (s_[i_] == ',') {
          ++i_;
          if (oben == '{') {
            if (auto ok = schluessel(nullptr); !ok) return ok;
          }
          break;
        }
        if (s_[i_] == (oben == '{' ? '}' : ']')) {
          offen.pop_back();
          ++i_;
          continue;
        }
        return basis::fehlschlag(
            syntax(oben == '{' ? "after object key:value pair" : "after array element"));
      }
    }
  }

  // The number at the current position, as written.
  basis::Result<std::string_view> zahl() {
    const size_t anfang = i_;
    auto ziffer = [&] { return !amEnde() && s_[i_] >= '0' && s_[i_] <= '9'; };
    if (s_[i_] == '-') ++i_;
    if (!ziffer()) return basis::fehlschlag(syntax("in numeric literal"));
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (ziffer()) ++i_;
    }
    if (!amEnde() && s_[i_] == '.') {
      ++i_;
      if (!ziffer()) return basis::fehlschlag(syntax("after decimal point in numeric literal"));
      while (ziffer()) ++i_;
    }
    if (!amEnde() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!amEnde() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!ziffer()) return basis::fehlschlag(syntax("in exponent of numeric literal"));
      while (ziffer()) ++i_;
    }
    return s_.substr(anfang, i_ - anfang);
  }

  // Walks the object at the current position: `feld(name)` is called with the position at each
  // member's value and must read or skip it.
  template <class F>
  basis::Result<void> objekt(F feld) {
    ++i_;
    leer();
    if (!amEnde() && s_[i_] == '}') {
      ++i_;
      return {};
    }
    for (;;) {
      std::string name;
      if (auto ok = schluessel(&name); !ok) return ok;
      if (auto ok = feld(name); !ok) return ok;
      leer();
      if (amEnde()) return basis::fehlschlag(syntax(""));
      if (s_[i_] == '}') {
        ++i_;
        return {};
      }
      if (s_[i_] != ',') return basis::fehlschlag(syntax("after object key:value pair"));
      ++i_;
    }
  }

  // Walks the array at the current position: `element()` is called for each element.
  template <class F>
  basis::Result<void> liste(F element) {
    ++i_;
    leer();
    if (!amEnde() && s_[i_] == ']') {
      ++i_;
      return {};
    }
    for (;;) {
      if (auto ok = element(); !ok) return ok;
      leer();
      if (amEnde()) return basis::fehlschlag(syntax(""));
      if (s_[i_] == ']') {
        ++i_;
        return {};
      }
      if (s_[i_] != ',') return basis::fehlschlag(syntax("after array element"));
      ++i_;
    }
  }

 private:
  // A member's key and its colon.
  basis::Result<void> schluessel(std::string* name) {
    leer();
    if (amEnde() || s_[i_] != '"') {
      return basis::fehlschlag(syntax("looking for beginning of object key string"));
    }
    if (auto ok = text(name); !ok) return ok;
    leer();
    if (amEnde() || s_[i_] != ':') return basis::fehlschlag(syntax("after object key"));
    ++i_;
    return {};
  }

  basis::Result<void> skalar() {
    const char c = s_[i_];
    if (c == '"') return text(nullptr);
    if (c == 't' || c == 'f' || c == 'n') {
      std::string_view wort = c == 't' ? "true" : c == 'f' ? "false" : "null";
      for (char soll : wort) {
        if (amEnde() || s_[i_] != soll) return basis::fehlschlag(syntax("in literal"));
        ++i_;
      }
      return {};
    }
    auto z = zahl();
    if (!z) return basis::fehlschlag(z.error());
    return {};
  }

  // Four hex digits after "\u"; the position is at the "u".
  basis::Result<char32_t> hex4() {
    char32_t wert = 0;
    for (int k = 0; k < 4; ++k) {
      ++i_;
      if (amEnde()) return basis::fehlschlag(syntax(""));
      if (!basis::istHex(s_[i_]))
        return basis::fehlschlag(syntax("in \\u hexadecimal character escape"));
      wert = wert * 16 + static_cast<char32_t>(basis::hexWert(s_[i_]));
    }
    ++i_;
    return wert;
  }

  // The escape at the current position (a backslash). A surrogate pair becomes its character;
  // a lone surrogate becomes U+FFFD.
  basis::Result<void> escape(std::string* ziel) {
    ++i_;
    if (amEnde()) return basis::fehlschlag(syntax(""));
    const char e = s_[i_];
    if (e != 'u') {
      static constexpr std::string_view kRoh = "\"\\/bfnrt";
      static constexpr std::string_view kWert = "\"\\/\b\f\n\r\t";
      size_t k = kRoh.find(e);
      if (k == std::string_view::npos) return basis::fehlschlag(syntax("in string escape code"));
      if (ziel != nullptr) *ziel += kWert[k];
      ++i_;
      return {};
    }
    auto r = hex4();
    if (!r) return basis::fehlschlag(r.error());
    char32_t zeichen = *r;
    if (zeichen >= 0xD800 && zeichen < 0xE000) {
      zeichen = U'\uFFFD';
      const bool hoch = *r < 0xDC00;
      if (hoch && i_ + 6 <= s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u' &&
          std::all_of(s_.begin() + static_cast<std::ptrdiff_t>(i_ + 2),
                      s_.begin() + static_cast<std::ptrdiff_t>(i_ + 6), basis::istHex)) {
        char32_t tief = 0;
        for (size_t k = 2; k < 6; ++k)
          tief = tief * 16 + static_cast<char32_t>(basis::hexWert(s_[i_ + k]));
        if (tief >= 0xDC00 && tief < 0xE000) {
          zeichen = 0x10000 + ((*r - 0xD800) << 10) + (tief - 0xDC00);
          i_ += 6;
        }
      }
    }
    if (ziel != nullptr) basis::utf8Anhaengen(*ziel, zeichen);
    return {};
  }

  std::string_view s_;
  size_t i_ = 0;
};

// Reads the `lines` of a log answer into `aus`, keeping the first `grenze`.
class LogLeser {
 public:
  LogLeser(Abtaster& a, LogAntwort& aus, size_t grenze) : a_(a), aus_(aus), grenze_(grenze) {}

  basis::Result<void> zeilen() {
    auto art = a_.art();
    if (!art) return basis::fehlschlag(art.error());
    // A second `lines` member replaces the first, as a decoder into a record does.
    aus_.Zeilen.clear();
    aus_.Weitere = 0;
    if (*art == "null") return a_.ueberspringen();
    if (*art != "array") return falsch(*art, "logAntwort.lines", "list");
    size_t n = 0;
    return a_.liste([&]() -> basis::Result<void> { return zeile(n++ < grenze_); });
  }

  basis::Result<void> uebrig() {
    auto art = a_.art();
    if (!art) return basis::fehlschlag(art.error());
    if (*art == "null") return a_.ueberspringen();
    if (*art != "number") return falsch(*art, "logAntwort.omitted", "int64");
    auto zahl = a_.zahl();
    if (!zahl) return basis::fehlschlag(zahl.error());
    int64_t wert = 0;
    auto [ende, fehler] = std::from_chars(zahl->data(), zahl->data() + zahl->size(), wert);
    if (fehler != std::errc() || ende != zahl->data() + zahl->size()) {
      merke(basis::typFehler(fmt::format("number {}", *zahl), "logAntwort.omitted", "int64"));
    } else {
      aus_.Uebrig = wert;
    }
    return {};
  }

  // The first type error met; syntax errors end the reading at once instead.
  const basis::Error* typfehler() const { return typfehler_.get(); }
  void merke(basis::Error e) {
    if (!typfehler_) typfehler_ = std::make_unique<basis::Error>(std::move(e));
  }

 private:
  basis::Result<void> falsch(std::string_view art, std::string_view ort, std::string_view typ) {
    merke(basis::typFehler(art, ort, typ));
    return a_.ueberspringen();
  }

  basis::Result<void> zeile(bool behalten) {
    if (!behalten) ++aus_.Weitere;
    auto art = a_.art();
    if (!art) return basis::fehlschlag(art.error());
    if (*art == "null") {
      if (behalten) aus_.Zeilen.emplace_back();
      return a_.ueberspringen();
    }
    if (*art != "object") return falsch(*art, "logAntwort.lines", "logZeile");
    LogZeile z;
    auto ok = a_.objekt([&](const std::string& name) -> basis::Result<void> {
      std::string* ziel = nullptr;
      std::string_view feld;
      for (auto [wort, platz] : {std::pair{"process", &z.Process}, std::pair{"replica", &z.Replica},
                                 std::pair{"time", &z.Time}, std::pair{"text", &z.Text}}) {
        if (gleichOhneFall(name, wort)) {
          ziel = platz;
          feld = wort;
        }
      }
      if (ziel == nullptr) return a_.ueberspringen();
      auto art = a_.art();
      if (!art) return basis::fehlschlag(art.error());
      if (*art == "null") return a_.ueberspringen();
      if (*art != "string") {
        return falsch(*art, fmt::format("logAntwort.lines.{}", feld), "string");
      }
      if (!behalten) return a_.text(nullptr);
      ziel->clear();
      return a_.text(ziel);
    });
    if (!ok) return ok;
    if (behalten) aus_.Zeilen.push_back(std::move(z));
    return {};
  }

  Abtaster& a_;
  LogAntwort& aus_;
  size_t grenze_;
  // Held by pointer, not in a std::optional: GCC 12 at -O3 takes the optional's payload for
  // uninitialised when the reader is destroyed, and the release build fails on the warning.
  std::unique_ptr<basis::Error> typfehler_;
};

}  // namespace

basis::Result<LogAntwort> logAntwortLesen(std::string_view rumpf, size_t grenze) {
  Abtaster a(rumpf);
  LogAntwort aus;
  LogLeser leser(a, aus, grenze);
  auto art = a.art();
  if (!art) return basis::fehlschlag(art.error());
  if (*art == "object") {
    auto ok = a.objekt([&](const std::string& name) -> basis::Result<void> {
      if (gleichOhneFall(name, "lines")) return leser.zeilen();
      if (gleichOhneFall(name, "omitted")) return leser.uebrig();
      return a.ueberspringen();
    });
    if (!ok) return basis::fehlschlag(ok.error());
  } else {
    if (*art != "null") {
      leser.merke(basis::Error(
          fmt::format("json: cannot unmarshal {} into value of type logAntwort", *art)));
    }
    if (auto ok = a.ueberspringen(); !ok) return basis::fehlschlag(ok.error());
  }
  a.leer();
  if (!a.amEnde()) return basis::fehlschlag(a.syntax("after top-level value"));
  if (leser.typfehler()) return basis::fehlschlag(*leser.typfehler());
  return aus;
}

}  // namespace tavik::mcp
