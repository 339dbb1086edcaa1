// A scripted control plane for this module's tests: a cpp-httplib server on 127.0.0.1 whose
// endpoints a test writes as functions, recording every request (method, path, form or body,
// headers). Only tests include this header.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "basis/json.h"

namespace tavik::anmeldung::test {

struct Anfrage {
  std::string methode;
  std::string pfad;
  std::string rumpf;
  httplib::Headers kopf;
  std::map<std::string, std::string> form;

  std::string kopfwert(const std::string& name) const {
    auto it = kopf.find(name);
    return it == kopf.end() ? "" : it->second;
  }
  std::string feld(const std::string& name) const {
    auto it = form.find(name);
    return it == form.end() ? "" : it->second;
  }
};

class Skriptserver {
 public:
  using Handler = std::function<void(const Anfrage&, httplib::Response&)>;

  Skriptserver() {
    auto h = [this](const httplib::Request& q, httplib::Response& a) { bedienen(q, a); };
    s_.Get(".*", h);
    s_.Post(".*", h);
    s_.Delete(".*", h);
    // One request per connection: the process would keep an idle one for its next request, and
    // the server's stop at the end of a test would wait out its keep-alive. Reuse has tests of
    // its own (basis/http_test.cpp, and end to end against tavik-lokal).
    s_.set_keep_alive_max_count(1);
    port_ = s_.bind_to_any_port("127.0.0.1");
    t_ = std::thread([this] { s_.listen_after_bind(); });
    while (!s_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Skriptserver() { anhalten(); }
  Skriptserver(const Skriptserver&) = delete;
  Skriptserver& operator=(const Skriptserver&) = delete;

  // Answers "methode pfad" with `h`; unscripted requests get a 404.
  void bei(const std::string& methode, const std::string& pfad, Handler h) {
    std::lock_guard<std::mutex> g(mu_);
    skript_[methode + " " + pfad] = std::move(h);
  }
  // Answers "methode pfad" always the same.
  void fest(const std::string& methode, const std::string& pfad, int status, std::string rumpf,
            std::string typ = "application/json") {
    bei(methode, pfad, [=](const Anfrage&, httplib::Response& a) {
      a.status = status;
      a.set_content(rumpf, typ);
    });
  }

  std::vector<Anfrage> gesehen() const {
    std::lock_guard<std::mutex> g(mu_);
    return gesehen_;
  }
  // The requests for one path.
  std::vector<Anfrage> gesehen(const std::string& methode, const std::string& pfad) const {
    std::vector<Anfrage> aus;
    for (auto& a : gesehen())
      if (a.methode == methode && a.pfad == pfad) aus.push_back(a);
    return aus;
  }
  std::string basis() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Stops listening: later requests find nobody.
  void anhalten() {
    s_.stop();
    if (t_.joinable()) t_.join();
  }

 private:
  void bedienen(const httplib::Request& q, httplib::Response& a) {
    Anfrage an{q.method, q.path, q.body, q.headers, {}};
    if (q.get_header_value("Content-Type") == "application/x-www-form-urlencoded") {
      httplib::Params p;
      httplib::detail::parse_query_text(q.body, p);
      for (auto& [k, v] : p) an.form[k] = v;
    }
    Handler h;
    {
      std::lock_guard<std::mutex> g(mu_);
      gesehen_.push_back(an);
      auto it = skript_.find(q.method + " " + q.path);
      if (it != skript_.end()) h = it->second;
    }
    if (!h) {
      a.status = 404;
      a.set_content(R"({"code":"TVK_PATH_UNKNOWN","message":"nicht geskriptet"})",
                    "application/json");
      return;
    }
    h(an, a);
  }

  httplib::Server s_;
  int port_ = 0;
  std::thread t_;
  mutable std::mutex mu_;  // guards skript_ and gesehen_
  std::map<std::string, Handler> skript_;
  std::vector<Anfrage> gesehen_;
};

// A sign-in service on a Skriptserver: device requests that the test confirms or refuses, tokens
// with rotating refresh tokens (a refresh token used again answers "rotiert"), and revocation.
// Tokens are "zugang-<n>" and "erneuerung-<n>".
class Anmeldeserver {
 public:
  Anmeldeserver() {
    s_.bei("POST", "/v1/oauth/device", [this](const Anfrage&, httplib::Response& a) {
      std::this_thread::sleep_for(std::chrono::milliseconds(verzoegerung_.load()));
      std::lock_guard<std::mutex> g(mu_);
      std::string code = "dc-" + std::to_string(++geraete_);
      stand_[code] = "offen";
      a.set_content(R"({"device_code":")" + code +
                        R"(","user_code":"BCDF-1234","verification_uri":")" + s_.basis() +
                        R"(/verbinden","verification_uri_complete":")" + s_.basis() +
                        R"(/verbinden?code=BCDF-1234","expires_in":600,"interval":1,)"
                        R"("match_code":"4711"})",
                    "application/json");
    });
    s_.bei("POST", "/v1/oauth/token", [this](const Anfrage& q, httplib::Response& a) {
      std::lock_guard<std::mutex> g(mu_);
      if (q.feld("grant_type") == "refresh_token") return erneuern(q.feld("refresh_token"), a);
      auto it = stand_.find(q.feld("device_code"));
      std::string stand = it == stand_.end() ? "" : it->second;
      if (stand == "offen") return fehler(a, "authorization_pending");
      if (stand == "abgelehnt") return fehler(a, "access_denied");
      if (stand != "bestaetigt") return fehler(a, "invalid_grant");
      it->second = "abgeholt";
      ++eingeloest_;
      a.set_content(tokens(), "application/json");
    });
    s_.bei("POST", "/v1/oauth/revoke", [this](const Anfrage& q, httplib::Response&) {
      std::lock_guard<std::mutex> g(mu_);
      widerrufen_.push_back(q.feld("token"));
      gueltig_.erase(q.feld("token"));
    });
  }

  std::string basis() const { return s_.basis(); }
  Skriptserver& skript() { return s_; }

  // Decides every open device request.
  void bestaetigen() { entscheiden("bestaetigt"); }
  void ablehnen() { entscheiden("abgelehnt"); }
  // Hands out a token pair as a confirmed login would; {access, refresh}.
  std::pair<std::string, std::string> ausstellen() {
    std::lock_guard<std::mutex> g(mu_);
    auto j = basis::Json::parse(tokens());
    return {j["access_token"], j["refresh_token"]};
  }
  int geraeteanfragen() const {
    std::lock_guard<std::mutex> g(mu_);
    return geraete_;
  }
  // Device codes redeemed for tokens.
  int einloesungen() const {
    std::lock_guard<std::mutex> g(mu_);
    return eingeloest_;
  }
  // Each device request is answered this much later.
  void geraetVerzoegern(std::chrono::milliseconds d) { verzoegerung_ = d.count(); }
  int erneuerungen() const {
    std::lock_guard<std::mutex> g(mu_);
    return erneuert_;
  }
  std::vector<std::string> widerrufen() const {
    std::lock_guard<std::mutex> g(mu_);
    return widerrufen_;
  }
  // Seconds an access token lives.
  void zugangDauer(int sekunden) {
    std::lock_guard<std::mutex> g(mu_);
    dauer_ = sekunden;
  }

 private:
  void entscheiden(const std::string& wie) {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& [_, st] : stand_)
      if (st == "offen") st = wie;
  }
  static void fehler(httplib::Response& a, const std::string& code, const std::string& mehr = "") {
    a.status = 400;
    a.set_content(R"({"error":")" + code + "\"" + mehr + "}", "application/json");
  }
  std::string tokens() {
    ++nummer_;
    std::string z = "zugang-" + std::to_string(nummer_),
                r = "erneuerung-" + std::to_string(nummer_);
    gueltig_.insert(r);
    return R"({"access_token":")" + z + R"(","refresh_token":")" + r +
           R"(","token_type":"Bearer","expires_in":)" + std::to_string(dauer_) +
           R"(,"tenant":"konto","email":"a@b.example","device":"Geraet"})";
  }
  void erneuern(const std::string& r, httplib::Response& a) {
    if (ersetzt_.count(r)) return fehler(a, "invalid_grant", R"(,"tavik_grund":"rotiert")");
    if (!gueltig_.count(r)) return fehler(a, "invalid_grant");
    gueltig_.erase(r);
    ersetzt_.insert(r);
    ++erneuert_;
    a.set_content(tokens(), "application/json");
  }

  mutable std::mutex mu_;  // guards everything below but s_
  std::map<std::string, std::string> stand_;
  std::set<std::string> gueltig_, ersetzt_;
  std::vector<std::string> widerrufen_;
  int geraete_ = 0, nummer_ = 0, erneuert_ = 0, dauer_ = 3600, eingeloest_ = 0;
  std::atomic<int64_t> verzoegerung_{0};
  // Last, so that it stops serving before the state its handlers touch goes.
  Skriptserver s_;
};

}  // namespace tavik::anmeldung::test
