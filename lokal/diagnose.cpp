// Diagnosis: the app's log timeline (per process and replica, newest first, with `limit`,
// `process`, `q`, `since` and the count of lines left out) and the one-cause diagnosis of /fix.
// For tests: log lines appended on request, and log answers of any size made up as they are sent.

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "lokal/familien.h"

namespace tavik::lokal {

namespace {

// ASCII folding, as the search has always matched.
char klein(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string klein(std::string_view t) {
  std::string s(t);
  for (char& c : s) c = klein(c);
  return s;
}

// Whether `text` contains `suche` (already in lower case) without regard to case, without a copy
// of the text: a search runs over every line of the log.
bool enthaelt(std::string_view text, std::string_view suche) {
  return std::search(text.begin(), text.end(), suche.begin(), suche.end(),
                     [](char t, char s) { return klein(t) == s; }) != text.end();
}

void protokoll(Aufruf& a) {
  App* app = a.app(true);
  if (app == nullptr) return;
  int64_t grenze = 200;
  if (a.abfrage.count("limit")) {
    const std::string& l = a.abfrage["limit"];
    char* ende = nullptr;
    long long n = std::strtoll(l.c_str(), &ende, 10);
    if (l.empty() || *ende != '\0' || n < 1)
      return a.ablehnen(400, "TVK_LOGS_INVALID_LIMIT",
                        fmt::format("limit «{}» ist keine Zahl über null.", l));
    grenze = std::min<long long>(n, 1000);
  }
  std::optional<Zeitpunkt> seit;
  if (a.abfrage.count("since")) {
    seit = zeitLesen(a.abfrage["since"]);
    if (!seit)
      return a.ablehnen(
          400, "TVK_LOGS_INVALID_SINCE",
          fmt::format("since «{}» ist kein Zeitpunkt nach RFC 3339.", a.abfrage["since"]));
  }
  std::string prozess = a.abfrage["process"];
  std::string suche = klein(a.abfrage["q"]);
  std::vector<const Logzeile*> treffer;
  for (const Logzeile& z : app->log) {
    if (!prozess.empty() && z.prozess != prozess) continue;
    if (seit && z.zeit < *seit) continue;
    if (!suche.empty() && !enthaelt(z.text, suche)) continue;
    treffer.push_back(&z);
  }
  std::stable_sort(treffer.begin(), treffer.end(),
                   [](const Logzeile* x, const Logzeile* y) { return x->zeit > y->zeit; });
  Json zeilen = Json::array();
  for (size_t i = 0; i < treffer.size() && static_cast<int64_t>(i) < grenze; ++i)
    zeilen.push_back({{"process", treffer[i]->prozess},
                      {"replica", treffer[i]->replica},
                      {"time", zeitText(treffer[i]->zeit)},
                      {"text", treffer[i]->text}});
  int64_t uebrig = static_cast<int64_t>(treffer.size()) - static_cast<int64_t>(zeilen.size());
  a.json(200, {{"lines", zeilen}, {"omitted", uebrig}});
}

void diagnose(Aufruf& a) {
  App* app = a.app(true);
  if (app == nullptr) return;
  Plattform& p = a.p;
  Json aussen = p.appAussen(*app);
  const Release* neu = app->neuestes();
  std::string status = neu ? p.stand(*neu) : "";
  auto antwort = [&](std::string code, std::string prozess, std::string ursache,
                     std::string handlung, bool unsere) {
    a.json(200, {{"code", code},
                 {"process", prozess},
                 {"cause", ursache},
                 {"action", handlung},
                 {"ours", unsere},
                 {"healthy", false}});
  };
  if (app->loeschung)
    return antwort("deleting", "",
                   fmt::format("{} ist zum Löschen vorgemerkt und vom Netz.", app->slug),
                   "`tavik_delete_app` mit `widerrufen: true` holt sie samt Daten zurück.", false);
  if (app->offline)
    return antwort("offline", "",
                   fmt::format("{} ist vom Netz genommen: {}", app->slug, app->offlineGrund),
                   "`tavik_access_mode` mit `modus: link` bringt sie zurück ans Netz.", false);
  if (neu == nullptr)
    return antwort("never_deployed", "", fmt::format("{} wurde noch nie ausgerollt.", app->slug),
                   "`tavik_deploy` mit dem Pfad des Projekts rollt sie aus.", false);
  if (status == "failed") {
    const Fehlschlag& f = *neu->fehlschlag;
    return antwort(f.errorCode, "",
                   fmt::format("Release r{} ist gescheitert: {}", neu->seq, f.error), f.nextStep,
                   f.unsere);
  }
  if (status == "building" || status == "built" || status == "migrating" || status == "smoking")
    return antwort("release_running", "",
                   fmt::format("Release r{} wird gerade ausgerollt (Stand {}).", neu->seq, status),
                   "Warte, bis es durch ist — `tavik_status` zeigt den Fortschritt.", false);
  for (const std::string& prozess : app->angehalten)
    return antwort("process_paused", prozess,
                   fmt::format("Der Prozess {} ist angehalten.", prozess),
                   fmt::format("`tavik_process_pause` mit `prozess: {}` und `starten: true` "
                               "startet ihn wieder.",
                               prozess),
                   false);
  for (const auto& [name, stand] : app->crons)
    if (stand.letzterLauf && !stand.ok)
      return antwort(
          "TVK_CRON_FAILED", name,
          fmt::format("Der letzte Lauf von {} ist gescheitert: {}", name, stand.fehler),
          fmt::format("`tavik_logs` mit `prozess: {}` zeigt, woran er scheiterte.", name), false);
  if (aussen["health"] != "running")
    return antwort("starting", "", fmt::format("Die Prozesse von {} starten gerade.", app->slug),
                   "Gib ihnen ein paar Sekunden; `tavik_status` zeigt, wann alle bereit sind.",
                   false);
  a.json(200, {{"code", "healthy"}, {"healthy", true}, {"ours", false}});
}

// The text of a generated log line: its number, then filler up to `laenge` bytes.
std::string zeilentext(int64_t nummer, int64_t laenge) {
  std::string t = fmt::format("Zeile {:06d} ", nummer);
  t.resize(static_cast<size_t>(laenge), 'x');
  return t;
}

// Test control: appends `anzahl` lines to the log of `app`, the last one now and each earlier one
// `abstand` before the next, with the text `text` or a numbered text of `laenge` bytes.
void logAnhaengen(Aufruf& a) {
  auto body = a.objekt();
  if (!body) return;
  Plattform& p = a.p;
  App* app = p.app(body->value("app", ""));
  if (app == nullptr) return a.ablehnen(404, "TVK_APP_NOT_FOUND", "Diese App gibt es nicht.");
  const int64_t anzahl = body->value("anzahl", int64_t{1});
  const bool mitText = body->contains("text");
  const int64_t laenge = body->value("laenge", int64_t{40});
  auto abstand = dauerLesen(body->value("abstand", "1s"));
  if (anzahl < 1 || anzahl > static_cast<int64_t>(kLogGrenze) || laenge < 0 || laenge > (1 << 20) ||
      (mitText && body->contains("laenge")) || !abstand)
    return a.ablehnen(400, "TVK_INVALID_BODY",
                      fmt::format("anzahl ist 1..{}, laenge 0..1048576 (nicht mit text), abstand "
                                  "eine Dauer wie 1s.",
                                  kLogGrenze));
  const std::string prozess = body->value("process", "web");
  const std::string replica = body->value("replica", prozess + "-0");
  const std::string text = body->value("text", "");
  const Zeitpunkt jetzt = p.uhr.jetzt();
  for (int64_t i = 0; i < anzahl; ++i) {
    p.loggen(*app, jetzt - *abstand * (anzahl - 1 - i), prozess, replica,
             mitText ? text : zeilentext(i + 1, laenge));
  }
  a.json(201, {{"app", app->slug}, {"zeilen", app->log.size()}});
}

// Makes up a log answer while it is sent: the head, lines newest first, and — unless the answer
// is to break off — filler and the closing brackets, so that it is exactly `gesamt` bytes long.
// Only the piece being sent is held.
class GrosseAntwort {
 public:
  GrosseAntwort(const Stoerung& s, std::string zeit)
      : gesamt_(static_cast<size_t>(s.bytes)),
        laenge_(s.laenge),
        kaputt_(s.kaputt),
        zeit_(std::move(zeit)) {}

  bool weiter(size_t stelle, httplib::DataSink& sink) {
    if (stelle != gesendet_) return false;  // the library reads the body front to back
    std::string stueck;
    while (stueck.size() < (64u << 10) && gesendet_ + stueck.size() < gesamt_) {
      stueck += naechstes(gesendet_ + stueck.size());
    }
    stueck.resize(std::min(stueck.size(), gesamt_ - gesendet_));
    gesendet_ += stueck.size();
    return sink.write(stueck.data(), stueck.size());
  }

 private:
  static constexpr std::string_view kKopf = R"({"omitted":0,"lines":[)";
  static constexpr std::string_view kSchluss = "]}";

  // The next piece of the body, given the bytes made so far.
  std::string naechstes(size_t bisher) {
    if (bisher == 0) return std::string(kKopf);
    std::string zeile =
        fmt::format(R"({}{{"process":"web","replica":"web-0","time":"{}","text":"{}"}})",
                    zeilen_ > 0 ? "," : "", zeit_, zeilentext(zeilen_ + 1, laenge_));
    if (kaputt_ || bisher + zeile.size() + kSchluss.size() <= gesamt_) {
      ++zeilen_;
      return zeile;
    }
    return std::string(gesamt_ - bisher - kSchluss.size(), ' ') + std::string(kSchluss);
  }

  size_t gesamt_;
  int64_t laenge_;
  bool kaputt_;
  std::string zeit_;
  size_t gesendet_ = 0;
  int64_t zeilen_ = 0;
};

}  // namespace

void grosseAntwort(httplib::Response& res, const Stoerung& s, Zeitpunkt jetzt) {
  auto erzeuger = std::make_shared<GrosseAntwort>(s, zeitText(jetzt));
  res.status = s.status;
  res.set_header("X-Tavik-Lokal-Stoerung", "1");
  res.set_content_provider(static_cast<size_t>(s.bytes), "application/json",
                           [erzeuger](size_t stelle, size_t, httplib::DataSink& sink) {
                             return erzeuger->weiter(stelle, sink);
                           });
}

void diagnoseRouten(Router& r) {
  RoutenArt lesen{.schutz = Schutz::lesen, .app = true};
  r.add(Ziel::steuerebene, "GET", "/v1/apps/{}/logs", lesen, protokoll);
  r.add(Ziel::steuerebene, "GET", "/v1/apps/{}/fix", lesen, diagnose);
  r.add(Ziel::steuerebene, "POST", "/_lokal/log", {.schutz = Schutz::steuerung}, logAnhaengen);
}

}  // namespace tavik::lokal
