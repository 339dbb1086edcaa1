// The state of the local platform: one account with its apps, releases, bundles, connections and
// tokens, all in memory, and the clock that moves releases through their phases.
//
// Time-driven changes (release phases, domain states, the end of a deletion's grace period) are
// not run by a timer: every access first brings an app up to the current time (`fortschreiben`),
// so a test can move the clock forward and see the platform exactly as it would be then. The
// phases are in phasen.cpp, the app record in appaussen.cpp, the platform's own readers of the
// formats a client sends in leser.h.
//
// Thread-safety: `Plattform` is guarded by its mutex `mu`; every member except `opt` (read-only
// after start) and `uhr` (atomic) is touched only while `mu` is held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"
#include "lokal/leser.h"
#include "lokal/optionen.h"

namespace tavik::lokal {

using std::chrono::milliseconds;

// The one account of the local platform and the person behind it.
inline constexpr std::string_view kKonto = "lokal";
inline constexpr std::string_view kEmail = "entwickler@tavik.localhost";

// The platform's clock: the system clock plus an offset that tests move forward.
class Uhr {
 public:
  Zeitpunkt jetzt() const {
    return std::chrono::system_clock::now() + milliseconds(versatz_.load());
  }
  void vor(milliseconds d) { versatz_ += d.count(); }
  void zurueck() { versatz_ = 0; }

 private:
  std::atomic<int64_t> versatz_{0};
};

// --- Rights of connections -------------------------------------------------------------------

// What a request needs, in increasing order: reading, changing, deleting (and taking offline).
enum class Klasse { lesen = 0, verwalten = 1, loeschen = 2 };
std::string_view klassenwort(Klasse k);  // "read", "manage", "delete"
std::optional<Klasse> klasseAus(std::string_view wort);

// One right: a class for one app, or for all apps.
struct Freigabe {
  Klasse klasse = Klasse::lesen;
  std::string app;
  bool alleApps = false;
  // The key under which a need is remembered: class, app and the all-apps flag.
  std::string schluessel() const;
  // The short description shown on the consent page and sent as `need.text`.
  std::string text() const;
};

struct Rechte {
  bool verwalten = false;
  bool loeschen = false;
  // The apps the connection may touch; absent means all, including future ones.
  std::optional<std::set<std::string>> apps;
};

// A connection made by a device login.
struct Verbindung {
  std::string id, geraet, projekt, client;
  Rechte rechte;
  Zeitpunkt angelegt, zuletzt;
  std::vector<Freigabe> einmal;    // rights allowed once, used up by the next request needing them
  std::set<std::string> gemeldet;  // keys of the needs this connection was refused for
};

// Issued tokens are kept only as SHA-256 hashes, so the state never holds them in the clear.
struct Zugangsmarke {
  std::string verbindung;
  Zeitpunkt bis;
};
struct Erneuerungsmarke {
  std::string verbindung;
  std::optional<Zeitpunkt> ersetztAm;  // set once rotated: a late reuse answers "rotiert"
  bool gesperrt = false;
};

struct Geraeteanfrage {
  enum class Stand { offen, erlaubt, abgelehnt, abgeholt };
  std::string nutzercode, abgleich, challenge, geraet, projekt, client;
  Zeitpunkt bis;
  std::optional<Zeitpunkt> letzteAbfrage;
  int intervall = 1;
  Stand stand = Stand::offen;
  Rechte rechte;
};

struct Erweiterung {
  std::string id, verbindung, nutzercode, abgleich;
  Freigabe bedarf;
  Zeitpunkt bis;
  std::string stand = "pending";  // pending, once, permanent, denied
};

// --- Apps ------------------------------------------------------------------------------------

struct KonfigEintrag {
  std::string kind, origin;
  std::string wert;  // never leaves the platform
};

struct Domain {
  std::string name, txtWert;
  Zeitpunkt angelegt;
  std::string festerZustand;  // set by the test-control interface; empty follows the clock
};

// An app's log keeps its newest lines up to this many.
inline constexpr size_t kLogGrenze = 10000;

struct Logzeile {
  Zeitpunkt zeit;
  std::string prozess, replica, text;
};

// How a release fails: in which phase, with what.
struct Fehlschlag {
  std::string phase = "building";
  std::string error, errorCode, nextStep;
  bool unsere = false;  // the fault lies with the platform, not the app
};

// How a release gets stuck instead of finishing, as a test scripts it: it stays in one phase, or
// it goes live with one process that never becomes ready.
struct Haenger {
  std::string phase;           // building … smoking: the release stays there
  std::string prozess, grund;  // otherwise: this process is never ready, for this reason
  milliseconds dauer{0};       // above zero: `phase` lasts this long instead of a Takt
};

struct Buendel {
  std::string key, app, signatur;
  Zeitpunkt bis;
  bool hochgeladen = false;
  uint64_t bytes = 0, entpackt = 0;
  std::string sha256;
  size_t dateien = 0;
  std::optional<std::string> packageJson, dockerfile;
  std::set<std::string> namen;
};

struct Release {
  int seq = 0;
  Json config;
  Projekt projekt;
  std::string bundleKey, digest, von;
  Zeitpunkt start;
  milliseconds takt{0};
  std::optional<Fehlschlag> fehlschlag;
  std::optional<Haenger> haenger;
  int erreicht = -1;       // the last phase whose log lines were written
  bool abgeloest = false;  // was live, another release took over
  bool warAktiv = false;
};

// Phases of a release, as indices into the release's course.
inline constexpr int kPhaseAktiv = 4;   // switched over, processes are starting
inline constexpr int kPhaseBereit = 5;  // all processes ready

struct CronStand {
  std::optional<Zeitpunkt> letzterLauf;
  bool ok = true;
  std::string fehler;
};

struct Loeschung {
  Zeitpunkt frist;
  std::string von;
  bool vorherOffline = false;
};

struct App {
  std::string id, slug;
  Zeitpunkt angelegt;
  std::string zugang;  // the access-mode override: "", "link" or "public"
  std::string name;    // the claimed public name
  bool offline = false;
  std::string offlineGrund;
  std::string groesse, groesseVon;  // the size override
  Zeitpunkt groesseSeit;
  std::map<std::string, KonfigEintrag> konfig;
  std::vector<Domain> domains;
  std::vector<Release> releases;  // oldest first
  int aktiv = 0;                  // seq of the live release, 0 for none
  std::set<std::string> angehalten, cronAngehalten;
  std::map<std::string, CronStand> crons;
  std::map<std::string, int64_t> volumenGiB;  // sizes grown by request
  bool speicher = false;
  std::optional<Loeschung> loeschung;
  bool endgueltig = false;
  Zeitpunkt neustartBis{};
  Zeitpunkt laufBis{};
  std::optional<Fehlschlag> naechsterFehlschlag;
  std::optional<Haenger> naechsterHaenger;
  std::deque<Logzeile> log;

  const Release* release(int seq) const;
  Release* release(int seq);
  const Release* aktivesRelease() const { return release(aktiv); }
  const Release* neuestes() const { return releases.empty() ? nullptr : &releases.back(); }
};

// --- The platform ----------------------------------------------------------------------------

struct Paket {
  std::string name;
  int preis, apps, domains, volumeGiB;
};
const std::vector<Paket>& pakete();
const Paket* paketNamens(std::string_view name);

struct Stoerung {
  std::string art;  // antwort, verzoegerung, html502, abbruch, gross
  std::string pfad, methode, ziel;
  bool genau = false;  // `pfad` names exactly one path instead of a prefix
  int anzahl = 1;      // 0: until cleared
  int status = 500;
  Json rumpf;
  milliseconds dauer{0};
  // art gross: a generated log answer of `bytes` bytes with lines whose text is `laenge` bytes
  // long, cut off before its end when `kaputt`.
  int64_t bytes = 0;
  int64_t laenge = 200;
  bool kaputt = false;
};

struct Protokolleintrag {
  Zeitpunkt zeit;
  std::string ziel, methode, pfad, aufruf, begruendung;
  int status = 0;
  // For the token endpoint: the grant type asked for and the OAuth error answered (never a
  // token).
  std::string grant, oauthFehler;
};

struct Rueckmeldung {
  std::string id, text, topic, app, version;
  Zeitpunkt zeit;
};

class Plattform {
 public:
  explicit Plattform(Optionen o);

  const Optionen opt;
  Uhr uhr;
  std::mutex mu;  // guards everything below

  // Set by the server once the object store listens; upload addresses point there.
  std::string objektAdresse, adresse;
  milliseconds takt;
  std::string paket;
  std::map<std::string, App> apps;
  std::map<std::string, Buendel> buendel;
  std::map<std::string, std::string> namen;        // public name -> app
  std::map<std::string, std::string> domainsVon;   // domain -> app
  std::map<std::string, Verbindung> verbindungen;  // by id
  std::map<std::string, Zugangsmarke> zugaenge;    // by token hash
  std::map<std::string, Erneuerungsmarke> erneuerungen;
  std::map<std::string, Geraeteanfrage> geraete;     // by device-code hash
  std::map<std::string, Erweiterung> erweiterungen;  // by id
  std::vector<Rueckmeldung> rueckmeldungen;
  std::vector<Stoerung> stoerungen;
  std::deque<Protokolleintrag> protokoll;
  int vorgaenge = 0;
  std::string geheimnis;  // signs upload addresses

  // The next case number for a refusal ("L-000001", …).
  std::string vorgang();
  // Brings the app up to now: release phases, log lines, the end of the grace period.
  void fortschreiben(App& app);
  // The app of that slug, brought up to now; nullptr when there is none. An app gone for good is
  // still there, with `endgueltig` set.
  App* app(std::string_view slug);
  // Starts a release; the caller has checked the request.
  Release& releaseStarten(App& app, Json config, Projekt projekt, std::string bundleKey,
                          std::string von);
  // Appends a log line (the log keeps the newest 10000).
  void loggen(App& app, Zeitpunkt t, std::string prozess, std::string replica, std::string text);
  // The address, public address and public host of an app.
  std::string url(const App& app) const;
  std::string oeffentlicheUrl(const App& app) const;
  // The effective access mode: the override, else the live project file's, else "link".
  std::string zugangsmodus(const App& app) const;
  // The size a process's volume has now in whole GiB and where it comes from ("minimum",
  // "project_config" or "grown").
  std::pair<int64_t, std::string> volumen(const App& app, const Prozess& p) const;
  // Whether the app answers under its public name and domains.
  bool oeffentlich(const App& app) const;
  // The status of a release at the current time ("building" … "active", "failed", "superseded").
  std::string stand(const Release& r) const;
  Zeitpunkt standSeit(const Release& r) const;
  // The app record (`appAussen`) as the control plane sends it.
  Json appAussen(const App& app);
  // Seeds an app from a project folder's tavik.json with a live first release.
  basis::Result<std::string> appAusOrdner(const std::string& ordner);
  // Ends a connection: it, its tokens and its pending extensions are gone.
  void verbindungEntfernen(std::string id);
  // Forgets every app, connection and token (the test-control reset).
  void zuruecksetzen();

  // The phase a release has reached at `t`, counted over its whole course.
  int phaseBei(const Release& r, Zeitpunkt t) const;
};

// --- Small shared helpers --------------------------------------------------------------------

// Lowercase hex SHA-256 of bytes.
std::string sha256Hex(std::string_view daten);
// Random identifiers and codes.
std::string uuid();
std::string zufallsHex(size_t bytes);
std::string nutzercode();      // BCDF-1234
std::string abgleichnummer();  // 1000..9999
// The memory budget of a size tier in bytes.
int64_t budgetFuer(std::string_view size);
// The next step the platform names for an error code it reports itself.
std::string schrittFuer(std::string_view code);

}  // namespace tavik::lokal
