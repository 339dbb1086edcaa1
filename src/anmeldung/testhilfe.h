// Test fixture of this module: every test gets its own HOME and XDG_CONFIG_HOME in a temporary
// folder, and a Secret Service only when the keychain wrapper (schluesselbund_test.sh) runs it
// in a private D-Bus session; otherwise the bus address points nowhere. No test ever reaches the
// developer's keyring or configuration. Only tests include this header.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "anmeldung/ablage.h"

namespace tavik::anmeldung::test {

// A device request's answer as the control plane at `basis` gives it: code BCDF-1234, match
// number 4711, ten minutes, polling every second.
inline std::string geraeteantwort(const std::string& basis) {
  return R"({"device_code":"dc","user_code":"BCDF-1234","verification_uri":")" + basis +
         R"(/verbinden","verification_uri_complete":")" + basis +
         R"(/verbinden?code=BCDF-1234","expires_in":600,"interval":1,"match_code":"4711"})";
}

// True inside the wrapper: it names its private bus in TAVIK_PRIVATER_BUS, and the bus in use
// must be that one.
inline bool privaterSchluesselbund() {
  const char* privat = std::getenv("TAVIK_PRIVATER_BUS");
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return privat != nullptr && bus != nullptr && *privat != '\0' && std::string(privat) == bus;
}

class Umgebung : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string muster = (std::filesystem::temp_directory_path() / "anmeldung-XXXXXX").string();
    ASSERT_NE(::mkdtemp(muster.data()), nullptr);
    // The real path, as the project rules compare resolved paths.
    wurzel_ = std::filesystem::canonical(muster).string();
    heim_ = wurzel_ + "/heim";
    konfig_ = wurzel_ + "/konfig";
    std::filesystem::create_directories(heim_);
    ::setenv("HOME", heim_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", konfig_.c_str(), 1);
    if (!privaterSchluesselbund()) {
      std::string bus = "unix:path=" + wurzel_ + "/kein-bus";
      ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    }
  }
  void TearDown() override {
    std::error_code ec;
    // Tests take permissions away; give them back so the folder can go.
    for (auto it = std::filesystem::recursive_directory_iterator(wurzel_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink()) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(wurzel_.c_str(), 0700);
    std::filesystem::remove_all(wurzel_, ec);
  }

  static void schreibe(const std::string& pfad, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(pfad).parent_path());
    std::ofstream(pfad, std::ios::binary) << text;
  }
  static std::string lies(const std::string& pfad) {
    std::ifstream ein(pfad, std::ios::binary);
    std::stringstream s;
    s << ein.rdbuf();
    return s.str();
  }
  static unsigned modus(const std::string& pfad) {
    struct stat st {};
    if (::lstat(pfad.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  std::string wurzel_, heim_, konfig_;
};

// A store in memory for tests that need what no real store does on demand: an entry that cannot
// be read with a given error, and a hook that runs inside every write of a connection (to hold a
// write up); pending logins kept beside them pass by it.
class Speicher : public Ablage {
 public:
  basis::Result<Eintrag> Lesen(const std::string& k) const override {
    std::lock_guard<std::mutex> g(mu_);
    if (auto f = fehler_.find(k); f != fehler_.end()) return basis::fehlschlag(f->second);
    auto it = e_.find(k);
    if (it == e_.end()) return basis::fehlschlag(kKeineVerbindung());
    return it->second;
  }
  basis::Result<void> Schreiben(const std::string& k, const Eintrag& e) const override {
    std::function<void()> h;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!k.starts_with(ausstehendSchluessel(""))) h = beimSchreiben;
    }
    if (h) h();
    std::lock_guard<std::mutex> g(mu_);
    e_[k] = e;
    fehler_.erase(k);
    return {};
  }
  basis::Result<void> Loeschen(const std::string& k) const override {
    std::lock_guard<std::mutex> g(mu_);
    e_.erase(k);
    fehler_.erase(k);
    return {};
  }
  basis::Result<Aenderung> Aendern(const std::string& k, const AenderungFn& f) const override {
    std::function<void()> h;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!k.starts_with(ausstehendSchluessel(""))) h = beimSchreiben;
    }
    if (h) h();
    std::lock_guard<std::mutex> g(mu_);
    if (auto fe = fehler_.find(k); fe != fehler_.end()) return basis::fehlschlag(fe->second);
    std::optional<Eintrag> e;
    if (auto it = e_.find(k); it != e_.end()) e = it->second;
    const bool da = e.has_value();
    Aenderung a = f(e);
    if (a == Aenderung::Schreiben && e) {
      e_[k] = *e;
    } else if (a == Aenderung::Loeschen && da) {
      e_.erase(k);
    } else {
      a = Aenderung::Lassen;
    }
    return a;
  }
  basis::Result<std::vector<std::string>> Schluessel() const override {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::string> k;
    for (auto& [n, _] : e_) k.push_back(n);
    for (auto& [n, _] : fehler_)
      if (!e_.count(n)) k.push_back(n);
    std::sort(k.begin(), k.end());
    return k;
  }
  std::string Ort() const override { return {}; }

  // The entry of `k` reads as `e` from now on (until it is written or deleted).
  void kaputt(const std::string& k, basis::Error e) {
    std::lock_guard<std::mutex> g(mu_);
    fehler_.insert_or_assign(k, std::move(e));
  }
  void haken(std::function<void()> h) {
    std::lock_guard<std::mutex> g(mu_);
    beimSchreiben = std::move(h);
  }

 private:
  mutable std::mutex mu_;  // guards the members below
  mutable std::map<std::string, Eintrag> e_;
  mutable std::map<std::string, basis::Error> fehler_;
  std::function<void()> beimSchreiben;
};

}  // namespace tavik::anmeldung::test
