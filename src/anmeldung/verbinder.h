// The connector `Verbinder`: one per process, shared by all tool calls, it owns the stored
// connections of this control-plane host and hands out their tokens. It reaches the store only
// through `ablage()`, which reads the reference under the connector's lock, because a failed
// write to the keychain moves the process to the file store for good (`speichern`).
//
// The device login, the refresh of expired tokens and the extension of rights build on this
// class; what is here needs no network.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "anmeldung/ablage.h"
#include "anmeldung/projekt.h"

namespace tavik::anmeldung {

// The device-login client's settings.
struct Anmeldung {
  // The control-plane address as configured (`TAVIK_API`, or the default), not normalised.
  std::string Basis;
};

// One stored connection as listed for the user. When the entry could not be read, `Fehler` says
// why and the three texts are empty.
struct Verbindung {
  anmeldung::Projekt Projekt;
  std::string Konto;
  std::string Email;
  std::string Geraet;
  std::optional<basis::Error> Fehler;
};

// "es gibt mehrere Verbindungen": more than one connection is stored and none is for
// "ohne-projekt", so a call without a project cannot choose. One shared value.
const basis::Error& kMehrereVerbindungen();

class Verbinder {
 public:
  explicit Verbinder(std::shared_ptr<const Ablage> ablage, anmeldung::Anmeldung a = {});
  Verbinder(const Verbinder&) = delete;
  Verbinder& operator=(const Verbinder&) = delete;

  // Set before the connector is shared; read without lock afterwards.
  anmeldung::Anmeldung Anmeldung;
  // The clock; empty means the system clock.
  std::function<std::chrono::system_clock::time_point()> Jetzt;

  // The access token of the project's stored connection when it is still valid (`gueltig`);
  // never refreshes, and any read error counts as none.
  std::optional<std::string> Vorhanden(const std::string& schluessel,
                                       const std::string& name) const;
  // Marks the stored access token as expired (after the control plane refused it), so the next
  // use refreshes it. Errors are ignored: the next use finds out anyway.
  void Ungueltig(const std::string& schluessel, const std::string& name);
  // The one connection a call without project may use: "ohne-projekt" when stored, else the
  // only stored key with its last path element as name, nothing when none is stored, and
  // `kMehrereVerbindungen` when there are several.
  basis::Result<std::optional<Projekt>> EinzigeVerbindung() const;
  // The project's connection, or nothing when none is stored; an unreadable entry is listed with
  // its error.
  std::optional<Verbindung> Verbunden(const std::string& schluessel, const std::string& name) const;
  // Every stored connection of this host, in the store's order.
  basis::Result<std::vector<Verbindung>> Verbindungen() const;
  // Where the connections lie: the file's path, or empty for the keychain.
  std::string Ort() const;

  // The store in use.
  std::shared_ptr<const Ablage> ablage() const;
  // The time now by `Jetzt`.
  std::chrono::system_clock::time_point jetzt() const;
  // Whether the entry's access token is usable: non-empty and valid for more than 30 s.
  bool gueltig(const Eintrag& e) const;
  // Stores the entry. When the store fails and offers a fallback, writes there instead and uses
  // the fallback from then on (returning its error if that fails too); else the store's error.
  basis::Result<void> speichern(const std::string& schluessel, const std::string& name,
                                const Eintrag& e);

 private:
  // Guards `ablage_`. Never held during a store operation: those may wait for a file lock or
  // the Secret Service.
  mutable std::mutex mu_;
  std::shared_ptr<const Ablage> ablage_;
};

}  // namespace tavik::anmeldung
