#include "basis/yaml.h"

#include <fmt/format.h>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <spanstream>
#include <utility>
#include <vector>

#include "basis/quote.h"

namespace tavik::basis {

namespace {

constexpr std::string_view kTagStr = "tag:yaml.org,2002:str";
constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";
constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";

std::string ort(const YAML::Mark& m) {
  if (m.is_null()) return "yaml: ";
  return fmt::format("yaml: line {}, column {}: ", m.line + 1, m.column + 1);
}

Error fehlerBei(const YAML::Mark& m, std::string_view was) {
  return Error(ort(m) + std::string(was));
}

// Thrown from inside the parser's callbacks to stop it; caught in `yamlLesen` only.
struct Abbruch {
  Error fehler;
};

[[noreturn]] void abbrechen(const YAML::Mark& m, std::string_view was) {
  throw Abbruch{fehlerBei(m, was)};
}

// The characters YAML allows in a stream (its c-printable set); everything else, bytes that are
// not UTF-8 included, is refused before the parser sees it.
bool erlaubt(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0x7E) || r == 0x85 ||
         (r >= 0xA0 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

Result<void> zeichenPruefen(std::string_view text) {
  int zeile = 1, spalte = 1;
  for (size_t i = 0; i < text.size();) {
    auto [r, n] = utf8Dekodieren(text, i);
    if (r == 0xFFFD && n == 1)
      return fehlschlag(fmt::format("yaml: line {}, column {}: invalid UTF-8", zeile, spalte));
    if (!erlaubt(r))
      return fehlschlag(
          fmt::format("yaml: line {}, column {}: control character U+{:04X} is not "
                      "allowed",
                      zeile, spalte, static_cast<uint32_t>(r)));
    if (r == '\n') {
      ++zeile;
      spalte = 1;
    } else {
      ++spalte;
    }
    i += n;
  }
  return {};
}

bool istZiffer(char c) { return c >= '0' && c <= '9'; }

bool istNullText(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> alsBool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

bool alleZiffern(std::string_view s, int basis) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) {
    if (basis == 8) return c >= '0' && c <= '7';
    if (basis == 16) return istZiffer(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    return istZiffer(c);
  });
}

// [-+]?[0-9]+ | 0o[0-7]+ | 0x[0-9a-fA-F]+
bool istIntForm(std::string_view s) {
  if (s.starts_with("0o")) return alleZiffern(s.substr(2), 8);
  if (s.starts_with("0x")) return alleZiffern(s.substr(2), 16);
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return alleZiffern(s, 10);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool istFloatForm(std::string_view s) {
  size_t i = 0;
  auto ziffern = [&] {
    size_t a = i;
    while (i < s.size() && istZiffer(s[i])) ++i;
    return i - a;
  };
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (ziffern() == 0) return false;
  } else {
    if (ziffern() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      ziffern();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (ziffern() == 0) return false;
  }
  return i == s.size();
}

bool istUnendlichOderNan(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return s == ".inf" || s == ".Inf" || s == ".INF" || s == ".nan" || s == ".NaN" || s == ".NAN";
}

std::optional<double> alsDouble(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// An integer in the widest JSON number that holds it exactly; decimal integers beyond 64 bits
// become floats, as JSON readers treat them.
std::optional<Json> alsInt(std::string_view s) {
  int basis = 10;
  bool negativ = false;
  if (s.starts_with("0o") || s.starts_with("0x")) {
    basis = s[1] == 'o' ? 8 : 16;
    s.remove_prefix(2);
  } else if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negativ = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t u = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), u, basis);
  if (ec == std::errc() && p == s.data() + s.size()) {
    if (!negativ) {
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return Json(static_cast<int64_t>(u));
      return Json(u);
    }
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Json(-static_cast<int64_t>(u));
    if (u == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1)
      return Json(std::numeric_limits<int64_t>::min());
  }
  if (basis != 10) return std::nullopt;
  auto d = alsDouble(s);
  if (!d) return std::nullopt;
  return Json(negativ ? -*d : *d);
}

// A scalar's JSON value under the core schema, or nullopt when its tag does not fit its text.
std::optional<Json> kernschemaWert(const YAML::Mark& m, std::string_view tag, std::string_view s) {
  if (tag == "!" || tag == kTagStr) return Json(std::string(s));
  bool frei = tag != kTagInt && tag != kTagFloat && tag != kTagBool && tag != kTagNull;
  if (istNullText(s) && (frei || tag == kTagNull)) return Json(nullptr);
  if (tag == kTagNull) return std::nullopt;
  if (auto b = alsBool(s); b && (frei || tag == kTagBool)) return Json(*b);
  if (tag == kTagBool) return std::nullopt;
  if (istIntForm(s) && (frei || tag == kTagInt || tag == kTagFloat)) {
    auto i = alsInt(s);
    if (!i) abbrechen(m, "integer out of range");
    if (tag == kTagFloat) return Json(i->get<double>());
    return i;
  }
  if (tag == kTagInt) return std::nullopt;
  if (istFloatForm(s) || istUnendlichOderNan(s)) {
    auto d = alsDouble(s);
    if (!d) abbrechen(m, "float has no JSON form (infinite, not a number or out of range)");
    return Json(*d);
  }
  if (tag == kTagFloat) return std::nullopt;
  return Json(std::string(s));
}

// Builds the JSON value from the parser's events. Open sequences and mappings wait on a stack;
// anchored values are kept finished, with their size and height, for the aliases that repeat them.
class Bauer : public YAML::EventHandler {
 public:
  explicit Bauer(const YamlOptionen& o) : o_(o) {}

  Json ergebnis() && { return std::move(wurzel_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& m, YAML::anchor_t anker) override {
    zaehlen(m, 1);
    fertig(m, Fertig{Json(nullptr), "null", 0, 1, anker, false});
  }

  void OnScalar(const YAML::Mark& m, const std::string& tag, YAML::anchor_t anker,
                const std::string& text) override {
    zaehlen(m, 1);
    Json wert;
    if (o_.skalare == YamlSkalare::wieGeschrieben) {
      wert = tag == kTagNull ? Json(nullptr) : Json(text);
    } else {
      auto w = kernschemaWert(m, tag, text);
      if (!w) abbrechen(m, fmt::format("value does not fit its tag {}", tagWort(tag)));
      wert = std::move(*w);
    }
    fertig(m, Fertig{std::move(wert), text, 0, 1, anker, tag == "?" && text == "<<"});
  }

  void OnAlias(const YAML::Mark& m, YAML::anchor_t anker) override {
    auto it = anker_.find(anker);
    if (it == anker_.end()) abbrechen(m, "alias refers to a node that contains it");
    const Fertig& a = it->second;
    zaehlen(m, a.werte);
    if (a.hoehe > 0 && static_cast<int>(offen_.size()) + a.hoehe > o_.grenzen.maxTiefe)
      abbrechen(m, fmt::format("nested deeper than {} levels", o_.grenzen.maxTiefe));
    fertig(m, Fertig{a.wert, a.text, a.hoehe, a.werte, 0, false});
  }

  void OnSequenceStart(const YAML::Mark& m, const std::string&, YAML::anchor_t anker,
                       YAML::EmitterStyle::value) override {
    oeffnen(m, Json::array(), anker);
  }
  void OnSequenceEnd() override { schliessen(); }

  void OnMapStart(const YAML::Mark& m, const std::string&, YAML::anchor_t anker,
                  YAML::EmitterStyle::value) override {
    oeffnen(m, Json::object(), anker);
  }
  void OnMapEnd() override {
    Offen& o = offen_.back();
    // Merged entries come after the mapping's own, so that its own keys win, and earlier merge
    // sources win over later ones.
    for (Json& quelle : o.merges)
      for (auto& [k, v] : quelle.items())
        if (!o.wert.contains(k)) o.wert[k] = std::move(v);
    schliessen();
  }

 private:
  // A finished value on its way into its parent.
  struct Fertig {
    Json wert;
    std::optional<std::string> text;  // the scalar as written; none for collections
    int hoehe;                        // 0 for scalars, 1 + the deepest child for collections
    size_t werte;                     // values it stands for
    YAML::anchor_t anker;
    bool mergeSchluessel;
  };
  struct Offen {
    Json wert;
    YAML::Mark mark;
    YAML::anchor_t anker = 0;
    size_t werteAmAnfang = 0;
    int hoehe = 1;
    std::optional<std::string> schluessel;  // a key waiting for its value
    bool merge = false;
    std::vector<Json> merges;
  };

  static std::string tagWort(std::string_view tag) {
    if (tag.starts_with("tag:yaml.org,2002:")) return "!!" + std::string(tag.substr(18));
    return std::string(tag);
  }

  void zaehlen(const YAML::Mark& m, size_t n) {
    werte_ += n;
    if (werte_ > o_.grenzen.maxWerte)
      abbrechen(m, fmt::format("document expands to more than {} values (aliases counted with "
                               "everything they repeat)",
                               o_.grenzen.maxWerte));
  }

  void oeffnen(const YAML::Mark& m, Json leer, YAML::anchor_t anker) {
    if (static_cast<int>(offen_.size()) >= o_.grenzen.maxTiefe)
      abbrechen(m, fmt::format("nested deeper than {} levels", o_.grenzen.maxTiefe));
    zaehlen(m, 1);
    Offen o;
    o.wert = std::move(leer);
    o.mark = m;
    o.anker = anker;
    o.werteAmAnfang = werte_ - 1;
    offen_.push_back(std::move(o));
  }

  void schliessen() {
    Offen o = std::move(offen_.back());
    offen_.pop_back();
    fertig(o.mark, Fertig{std::move(o.wert), std::nullopt, o.hoehe, werte_ - o.werteAmAnfang,
                          o.anker, false});
  }

  void fertig(const YAML::Mark& m, Fertig f) {
    if (f.anker != 0) {
      // Keeping a copy costs as much as the value itself, so it counts against the limit too.
      zaehlen(m, f.werte);
      anker_.insert_or_assign(f.anker, Fertig{f.wert, f.text, f.hoehe, f.werte, 0, false});
    }
    if (offen_.empty()) {
      wurzel_ = std::move(f.wert);
      return;
    }
    Offen& o = offen_.back();
    o.hoehe = std::max(o.hoehe, f.hoehe + 1);
    if (o.wert.is_array()) {
      o.wert.push_back(std::move(f.wert));
      return;
    }
    if (!o.schluessel) {
      if (!f.text) abbrechen(m, "mapping key is not a scalar");
      if (f.mergeSchluessel) {
        o.merge = true;
      } else if (o.wert.contains(*f.text)) {
        abbrechen(m, fmt::format("duplicate key {}", quote(*f.text)));
      }
      o.schluessel = std::move(f.text);
      return;
    }
    if (o.merge) {
      mergeQuelle(m, o, std::move(f.wert));
    } else {
      o.wert[*o.schluessel] = std::move(f.wert);
    }
    o.schluessel.reset();
    o.merge = false;
  }

  static void mergeQuelle(const YAML::Mark& m, Offen& o, Json quelle) {
    constexpr std::string_view kFalsch = "merge key << needs a mapping or a list of mappings";
    if (quelle.is_object()) {
      o.merges.push_back(std::move(quelle));
      return;
    }
    if (!quelle.is_array()) abbrechen(m, kFalsch);
    for (Json& q : quelle) {
      if (!q.is_object()) abbrechen(m, kFalsch);
      o.merges.push_back(std::move(q));
    }
  }

  const YamlOptionen& o_;
  std::vector<Offen> offen_;
  std::map<YAML::anchor_t, Fertig> anker_;
  size_t werte_ = 0;
  Json wurzel_;
};

}  // namespace

Result<Json> yamlLesen(std::string_view text, const YamlOptionen& optionen) {
  if (text.size() > optionen.grenzen.maxBytes)
    return fehlschlag(
        fmt::format("yaml: document larger than {} bytes", optionen.grenzen.maxBytes));
  if (auto z = zeichenPruefen(text); !z) return fehlschlag(z.error());
  std::ispanstream ein(std::span<const char>(text.data(), text.size()));
  Bauer bauer(optionen);
  try {
    YAML::Parser parser(ein);
    if (!parser.HandleNextDocument(bauer)) return Json(nullptr);
  } catch (const Abbruch& a) {
    return fehlschlag(a.fehler);
  } catch (const YAML::DeepRecursion& e) {
    return fehlschlag(fehlerBei(e.mark, "nested deeper than the parser allows"));
  } catch (const YAML::Exception& e) {
    return fehlschlag(fehlerBei(e.mark, e.msg));
  } catch (const std::bad_alloc&) {
    return fehlschlag("yaml: out of memory");
  }
  return std::move(bauer).ergebnis();
}

}  // namespace tavik::basis
