// A control plane for tests: a cpp-httplib server on 127.0.0.1 that answers the requests a test
// scripts and records every request it receives, escapes and headers as sent. Only tests include
// this header.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mcp/steuerung/dienst.h"

namespace tavik::mcp::test {

// One request as the server received it.
struct Gesehen {
  std::string methode;
  std::string ziel;  // path and query exactly as sent, escapes kept
  std::string rumpf;
  httplib::Headers kopf;

  bool hatKopf(const std::string& name) const { return kopf.find(name) != kopf.end(); }
  std::string kopfwert(const std::string& name) const {
    auto it = kopf.find(name);
    return it == kopf.end() ? "" : it->second;
  }
};

class TestSteuerebene {
 public:
  TestSteuerebene() {
    auto h = [this](const httplib::Request& q, httplib::Response& a) { bedienen(q, a); };
    s_.Get(".*", h);
    s_.Post(".*", h);
    s_.Put(".*", h);
    s_.Patch(".*", h);
    s_.Delete(".*", h);
    // One request per connection: the process would keep an idle one for its next request, and
    // the server's stop at the end of a test would wait out its keep-alive. Reuse has tests of
    // its own (basis/http_test.cpp, and end to end against tavik-lokal).
    s_.set_keep_alive_max_count(1);
    port_ = s_.bind_to_any_port("127.0.0.1");
    t_ = std::thread([this] { s_.listen_after_bind(); });
    // A stop before the accept loop runs would be lost and the join would hang.
    while (!s_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestSteuerebene() {
    {
      std::lock_guard<std::mutex> g(mu_);
      ende_ = true;
    }
    cv_.notify_all();
    s_.stop();
    if (t_.joinable()) t_.join();
  }
  TestSteuerebene(const TestSteuerebene&) = delete;
  TestSteuerebene& operator=(const TestSteuerebene&) = delete;

  // Answers "methode ziel" (ziel as sent, with its escapes and query) with the scripted answers
  // in turn; the last one repeats. Unscripted requests get a 404 refusal naming them.
  void antworte(const std::string& methode, const std::string& ziel, int status, std::string rumpf,
                std::string typ = "application/json") {
    std::lock_guard<std::mutex> g(mu_);
    skript_[methode + " " + ziel].push_back({status, std::move(rumpf), std::move(typ), false});
  }
  // Never answers "methode ziel" (until the server ends), for time-outs.
  void schweige(const std::string& methode, const std::string& ziel) {
    std::lock_guard<std::mutex> g(mu_);
    skript_[methode + " " + ziel].push_back({0, "", "", true});
  }

  std::vector<Gesehen> gesehen() const {
    std::lock_guard<std::mutex> g(mu_);
    return gesehen_;
  }
  std::string basis() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A call context for this server with an access key and a call identifier.
  Dienst dienst() const {
    Dienst d;
    d.Basis = basis();
    d.Token = "k-test";
    d.Aufruf = "0123456789abcdef0123456789abcdef";
    d.Hinweise = std::make_shared<std::vector<std::string>>();
    d.Erweitert = std::make_shared<std::atomic<bool>>(false);
    return d;
  }

 private:
  struct Antwort {
    int status;
    std::string rumpf, typ;
    bool schweigt;
  };

  void bedienen(const httplib::Request& q, httplib::Response& a) {
    std::unique_lock<std::mutex> g(mu_);
    std::string ziel = q.target.empty() ? q.path : q.target;
    gesehen_.push_back({q.method, ziel, q.body, q.headers});
    auto it = skript_.find(q.method + " " + ziel);
    if (it == skript_.end() || it->second.empty()) {
      a.status = 404;
      a.set_content(R"({"code":"TVK_PATH_UNKNOWN","message":"nicht geskriptet: )" + q.method + " " +
                        ziel + "\"}",
                    "application/json");
      return;
    }
    Antwort antwort = it->second.front();
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    if (antwort.schweigt) {
      cv_.wait(g, [this] { return ende_; });
      return;
    }
    a.status = antwort.status;
    a.set_content(antwort.rumpf, antwort.typ);
  }

  httplib::Server s_;
  int port_ = 0;
  std::thread t_;
  mutable std::mutex mu_;  // guards skript_, gesehen_ and ende_
  std::condition_variable cv_;
  bool ende_ = false;
  std::map<std::string, std::vector<Antwort>> skript_;
  std::vector<Gesehen> gesehen_;
};

}  // namespace tavik::mcp::test
