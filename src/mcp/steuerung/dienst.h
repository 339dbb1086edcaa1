// The service context of one call: everything a tool function needs, copied per call so that
// nothing one call learns leaks into the next. Only `hinweise` and `erweitert` are shared among
// the copies of one call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "anmeldung/projekt.h"
#include "basis/error.h"
#include "basis/http.h"
#include "basis/kontext.h"
#include "basis/slot.h"

namespace tavik::anmeldung {
class Verbinder;  // the connector of stored connections and logins
}  // namespace tavik::anmeldung

namespace tavik::mcp {

// The project whose stored connection a call uses: the key of the connection and the name shown.
using Projekt = anmeldung::Projekt;

// Sends a progress notification for a phase: value, total, message, detail.
using PhaseFn = std::function<void(int64_t, int64_t, const std::string&, const std::string&)>;
// Sends a heartbeat while the user must act: elapsed seconds, wait time, message.
using LebenszeichenFn = std::function<void(int64_t, int64_t, const std::string&)>;
// Sends the last phase again while it lasts, with a clause added to its message.
using PhaseDauertFn = std::function<void(const std::string& zusatz)>;
// Ends an elicitation; `erledigt` says the user finished. Acts only the first time.
using Abschliessen = std::function<void(bool erledigt)>;
// Asks the client to open `url` for the user; delivers one verdict text.
using NachfrageFn =
    std::function<std::pair<std::shared_ptr<basis::Slot<std::string>>, Abschliessen>(
        const std::string& url, const std::string& meldung)>;

struct Dienst {
  std::string Basis;
  std::string Token;
  // Empty: each control-plane call makes its own client.
  std::shared_ptr<basis::Klient> Klient;
  PhaseFn Phase;
  std::shared_ptr<anmeldung::Verbinder> Verbinder;
  mcp::Projekt Projekt;
  std::string Client;
  std::string Aufruf;
  std::shared_ptr<std::vector<std::string>> Hinweise;
  std::optional<basis::Error> ProjektFehler;
  LebenszeichenFn Lebenszeichen;
  std::shared_ptr<std::atomic<bool>> Erweitert;
  NachfrageFn Nachfrage;
  basis::Kontext Kontext;
  std::string Begruendung;
  PhaseDauertFn PhaseDauert;
  // How often a long phase is sent again; zero or negative means 10 s.
  std::chrono::milliseconds Takt{0};

  // Adds a note for the agent, shown in front of the call's result.
  void hinweis(std::string text) const {
    if (Hinweise) Hinweise->push_back(std::move(text));
  }
};

}  // namespace tavik::mcp
