/*
 * Turns the program's argument list into Optionen and a requested Auftrag, checking each value as
 * it is read. befehlszeileLesen walks the arguments once and splits "--flag=value" forms. It hands
 * whole numbers to ganzLesen and durations to dauerLesen. The first bad value ends the walk with a
 * message that names the flag.
 */
#include "lokal/optionen.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <set>

namespace tavik::lokal {

using basis::Error;
using basis::fehlschlag;
using basis::Result;

namespace {

// Accepts the text only if from_chars consumes all of it and the number lies in [min, max]. "80x"
// stops at 'x' and fails, and "-1" for --objekt-port parses but falls below 0. Values too large
// for int fail through from_chars' out-of-range error.
Result<int> ganzLesen(std::string_view flag, std::string_view text, int min, int max) {
  int wert = 0;
  auto [ende, fehler] = std::from_chars(text.data(), text.data() + text.size(), wert);
  if (fehler != std::errc() || ende != text.data() + text.size() || wert < min || wert > max)
    return fehlschlag(
        fmt::format("{} erwartet eine ganze Zahl von {} bis {}, nicht «{}»", flag, min, max, text));
  return wert;
}

}  // namespace

Result<std::chrono::milliseconds> dauerLesen(std::string_view text) {
  auto falsch = [&] {
    return fehlschlag(fmt::format("«{}» ist keine Dauer wie 500ms, 2s oder 1m30s", text));
  };
  // "0" is the only unit-less text accepted; "5" fails further down because its empty unit has no
  // factor.
  if (text == "0") return std::chrono::milliseconds(0);
  if (text.empty()) return falsch();
  double summe = 0;
  size_t i = 0;
  // Each pass reads one number-and-unit pair and adds it in milliseconds, so "1h30m" gives
  // 3,600,000 + 1,800,000 = 5,400,000. A sign, a space, or a bare trailing number such as the "2"
  // in "1s2" leaves no digits or no unit and fails.
  while (i < text.size()) {
    size_t anfang = i;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
    if (i == anfang) return falsch();
    double zahl = 0;
    auto [ende, fehler] = std::from_chars(text.data() + anfang, text.data() + i, zahl);
    if (fehler != std::errc() || ende != text.data() + i) return falsch();
    size_t einheit = i;
    while (i < text.size() && text[i] >= 'a' && text[i] <= 'z') ++i;
    std::string_view e = text.substr(einheit, i - einheit);
    double faktor = e == "ms" ? 1 : e == "s" ? 1e3 : e == "m" ? 6e4 : e == "h" ? 3.6e6 : -1;
    if (faktor < 0) return falsch();
    summe += zahl * faktor;
  }
  // A week is far beyond any useful phase or token duration; refusing it keeps the arithmetic
  // on time points clear of overflow.
  if (summe > 7 * 24 * 3.6e6) return falsch();
  // llround rounds half away from zero, so "0.5ms" becomes 1. The week bound of 604,800,000 ms is
  // itself allowed ("168h"), but "169h" is not.
  return std::chrono::milliseconds(static_cast<int64_t>(std::llround(summe)));
}

// The environment key is stored before the loop so that a later --schluessel overwrites it. Other
// repeated flags also keep their last value, except --app, which collects each value in order.
Result<Befehlszeile> befehlszeileLesen(const std::vector<std::string>& argumente,
                                       const char* umgebungsSchluessel) {
  Befehlszeile b;
  Optionen& o = b.optionen;
  if (umgebungsSchluessel != nullptr) o.schluessel = umgebungsSchluessel;
  for (size_t i = 0; i < argumente.size(); ++i) {
    std::string flag = argumente[i];
    std::string wert;
    bool mitWert = false;
    // Only arguments starting with "--" are split, at the first '='. "--takt=250ms" yields flag
    // "--takt" and value "250ms", and the value may itself contain '='.
    if (auto gleich = flag.find('='); flag.starts_with("--") && gleich != std::string::npos) {
      wert = flag.substr(gleich + 1);
      flag = flag.substr(0, gleich);
      mitWert = true;
    }
    // Without an inline value it takes the following argument and moves i past it, whatever that
    // argument looks like, so "--schluessel --port" sets the key to "--port".
    auto naechster = [&]() -> Result<std::string> {
      if (mitWert) return wert;
      if (i + 1 >= argumente.size()) return fehlschlag(fmt::format("{} braucht einen Wert", flag));
      return argumente[++i];
    };
    // Help and version return at once with the options read so far, so arguments after them are
    // never checked.
    if (flag == "--hilfe" || flag == "-h" || flag == "--help") {
      b.auftrag = Auftrag::hilfe;
      return b;
    }
    if (flag == "--version" || flag == "-version" || flag == "version") {
      b.auftrag = Auftrag::version;
      return b;
    }
    if (flag == "--protokoll") {
      o.protokoll = true;
      continue;
    }
    static const std::set<std::string_view> mitWerten = {
        "--port",           "--schluessel",  "--takt",          "--intervall", "--zugang-dauer",
        "--frist-tage",     "--paket",       "--fassung",       "--app",       "--tls-zertifikat",
        "--tls-schluessel", "--objekt-port", "--objekt-adresse"};
    // The name is checked before a value is taken, so an unknown flag is reported as unknown even
    // when nothing follows it.
    if (!mitWerten.count(flag))
      return fehlschlag(fmt::format("unbekannte Angabe «{}» — --hilfe zeigt, was es gibt", flag));
    auto w = naechster();
    if (!w) return fehlschlag(w.error());
    if (flag == "--port") {
      auto p = ganzLesen(flag, *w, 0, 65535);
      if (!p) return fehlschlag(p.error());
      o.port = *p;
    } else if (flag == "--schluessel") {
      o.schluessel = *w;
    } else if (flag == "--takt") {
      auto d = dauerLesen(*w);
      // The prefix adds the flag name, which dauerLesen does not know.
      if (!d) return fehlschlag(Error::mitPrefix("--takt", d.error()));
      o.takt = *d;
    } else if (flag == "--intervall") {
      auto n = ganzLesen(flag, *w, 1, 60);
      if (!n) return fehlschlag(n.error());
      o.intervall = *n;
    } else if (flag == "--zugang-dauer") {
      auto d = dauerLesen(*w);
      if (!d) return fehlschlag(Error::mitPrefix("--zugang-dauer", d.error()));
      // The 1000 ms floor is checked before duration_cast, which truncates toward zero, so
      // "1500ms" becomes 1s.
      if (d->count() < 1000) return fehlschlag("--zugang-dauer: mindestens 1s");
      o.zugangDauer = std::chrono::duration_cast<std::chrono::seconds>(*d);
    } else if (flag == "--frist-tage") {
      auto n = ganzLesen(flag, *w, 0, 365);
      if (!n) return fehlschlag(n.error());
      o.fristTage = *n;
    } else if (flag == "--paket") {
      o.paket = *w;
    } else if (flag == "--fassung") {
      o.fassung = *w;
    } else if (flag == "--app") {
      o.apps.push_back(*w);
    } else if (flag == "--tls-zertifikat") {
      o.tlsZertifikat = *w;
    } else if (flag == "--tls-schluessel") {
      o.tlsSchluessel = *w;
    } else if (flag == "--objekt-port") {
      auto p = ganzLesen(flag, *w, 0, 65535);
      if (!p) return fehlschlag(p.error());
      o.objektPort = *p;
    } else if (flag == "--objekt-adresse") {
      o.objektAdresse = *w;
    } else {
      return fehlschlag(fmt::format("unbekannte Angabe «{}» — --hilfe zeigt, was es gibt", flag));
    }
  }
  // An empty inline value such as "--tls-zertifikat=" counts as absent. The check passes only when
  // both paths are non-empty or both are empty.
  if (o.tlsZertifikat.empty() != o.tlsSchluessel.empty())
    return fehlschlag(
        "--tls-zertifikat und --tls-schluessel gehören zusammen: HTTPS braucht beide");
  return b;
}

// The raw string literal has static storage, so the returned view stays valid for the program's
// lifetime.
std::string_view hilfetext() {
  return R"(tavik-lokal — eine lokale Steuerebene für Tests, Demos und Versuche ohne Konto.

Aufruf: tavik-lokal [Angaben]

  --port N             Port auf 127.0.0.1 (0 = ein freier; Vorgabe 0)
  --schluessel S       Zugangsschlüssel, der neben angemeldeten Verbindungen gilt
                       (besser: Umgebungsvariable TAVIK_LOKAL_SCHLUESSEL)
  --takt DAUER         Dauer jeder Releasephase, z.B. 1s, 200ms, 0 (Vorgabe 1s)
  --intervall N        Abfrageabstand der Geräteanmeldung in Sekunden (Vorgabe 1)
  --zugang-dauer DAUER Lebensdauer eines Zugangstokens (Vorgabe 1h)
  --frist-tage N       Widerrufsfrist einer Löschung in Tagen (Vorgabe 7)
  --paket NAME         Paket des Kontos: start, klein, team, gross (Vorgabe klein)
  --fassung TEXT       Fassung, die /v1/version nennt (Vorgabe: die eigene)
  --app PFAD           legt die App aus PFAD/tavik.json mit einem laufenden Release an
                       (mehrfach möglich)
  --tls-zertifikat DATEI  Zertifikatskette (PEM): beide Listener sprechen HTTPS
  --tls-schluessel DATEI  der private Schlüssel dazu (PEM)
  --objekt-port N      Port des Objektspeichers (0 = ein freier; Vorgabe 0)
  --objekt-adresse URL Adresse, die Hochladeadressen nennen, wenn etwas vor dem
                       Objektspeicher steht (Vorgabe: seine eigene)
  --protokoll          eine Zeile pro Anfrage auf die Standardfehlerausgabe
  --version            Fassung ausgeben
  --hilfe              diese Hilfe

Beim Start steht auf der Standardausgabe eine Zeile:
  tavik-lokal hört auf http://127.0.0.1:PORT   (mit TLS: https://…)
)";
}

}  // namespace tavik::lokal
