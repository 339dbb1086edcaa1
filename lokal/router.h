// The request path of tavik-lokal: one dispatcher in front of every endpoint that records the
// request, plays scripted faults, finds the route, checks the bearer key, the justification and
// the connection's rights, and then runs the endpoint under the platform's lock.
//
// Endpoint families register their routes on a `Router` (see familien.h); an endpoint sees one
// `Aufruf` with the request, the captured path segments and the caller, and answers through it.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "basis/url.h"
#include "lokal/plattform.h"

namespace tavik::lokal {

// Which of the two listeners a request came in on.
enum class Ziel { steuerebene, objektspeicher };

// What a route demands of its caller.
enum class Schutz {
  offen,      // nobody needs a key (sign-in, consent page, version)
  lesen,      // a valid key or token
  verwalten,  // … with the right to change
  loeschen,   // … with the right to delete or take offline
  konto,      // … with the right to change the whole account
  steuerung,  // the test-control interface: loopback only, no key
};

struct Aufrufer {
  bool schluessel = false;  // the access key given at start
  std::string verbindung;   // else the id of a connection
  // Who the platform writes into release histories and logs.
  std::string wer(const Plattform& p) const;
};

class Aufruf {
 public:
  Aufruf(Plattform& p, const httplib::Request& req, httplib::Response& res)
      : p(p), req(req), res(res) {}

  Plattform& p;
  const httplib::Request& req;
  httplib::Response& res;
  std::vector<std::string> teile;              // captured path segments, decoded, in order
  std::map<std::string, std::string> abfrage;  // query parameters, decoded
  Aufrufer wer;
  Ziel ziel = Ziel::steuerebene;
  // What the request log notes of a token request besides method, path and status.
  std::string grant, oauthFehler;
  // The body still unread, for an endpoint that streams it (the object store's upload); null
  // when `req.body` holds the body.
  const httplib::ContentReader* rumpfLeser = nullptr;

  // A JSON answer (the writer escapes <, > and &).
  void json(int status, const Json& wert);
  // A refusal with `code`, `message` and a fresh case number, plus the fields of `extra`.
  void ablehnen(int status, std::string_view code, std::string message,
                const Json& extra = Json::object());
  // The body as a JSON object; on failure the 400 refusal is already written.
  std::optional<Json> objekt();
  // The app named by the first captured segment, brought up to now. On failure the refusal is
  // written: 404 when there is none, 409 while its deletion is pending (unless allowed).
  App* app(bool auchVorgemerkt = false);
  // Checks the caller's right `k` on `app` (or on the account when `app` is empty and `alleApps`
  // is set) and writes the 403 scope refusal when it is missing. Uses up a right allowed once.
  bool darf(Klasse k, const std::string& app, bool alleApps = false);
  // The connection of the caller, or nullptr for the access key.
  Verbindung* verbindung();
};

using Handler = std::function<void(Aufruf&)>;

struct RoutenArt {
  Schutz schutz = Schutz::lesen;
  bool begruendung = false;  // a writing call: "X-Tavik-Reason" is required
  bool app = false;          // the first captured segment names an app for the rights check
  bool ohneSperre = false;   // runs without the platform lock (takes it itself)
};

class Router {
 public:
  explicit Router(Plattform& p) : p_(p) {}

  // Adds a route. `muster` is a path like "/v1/apps/{}/config/{}"; each "{}" captures one
  // segment.
  void add(Ziel ziel, std::string methode, std::string_view muster, RoutenArt art, Handler h);

  // Handles one request of a listener; `rumpfLeser` reads its body when the listener left it
  // unread.
  void bedienen(Ziel ziel, const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* rumpfLeser = nullptr);

  // Ends scripted delays at once (on shutdown).
  void anhalten();

 private:
  struct Route {
    Ziel ziel;
    std::string methode;
    std::vector<std::string> muster;
    RoutenArt art;
    Handler h;
  };

  // Plays the first scripted fault that matches; true when the request is answered by it.
  bool stoerungSpielen(Ziel ziel, const httplib::Request& req, httplib::Response& res,
                       std::unique_lock<std::mutex>& sperre, const std::string& pfad);
  void aufzeichnen(Ziel ziel, const httplib::Request& req, const std::string& pfad, int status,
                   const Aufruf* a = nullptr);

  Plattform& p_;
  std::vector<Route> routen_;
  std::mutex haltMu_;  // guards angehalten_
  std::condition_variable haltCv_;
  bool angehalten_ = false;
};

// --- Helpers shared by the endpoint families -------------------------------------------------

// Decodes %XX escapes (and "+" as a blank when `plus`); nullopt for a broken escape.
using basis::prozentDekodieren;
// A form or query string as a map; later duplicates are ignored.
std::map<std::string, std::string> formLesen(std::string_view text);
// Text made safe for HTML.
std::string html(std::string_view text);

}  // namespace tavik::lokal
