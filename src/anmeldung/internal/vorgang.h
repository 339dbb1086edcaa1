// The records of the connector's logins and extensions in progress and the frame of one wait,
// shared by the connector's source files.
#pragma once

#include <optional>
#include <string>

#include "anmeldung/verbinder.h"

namespace tavik::anmeldung {

// One login in progress. `start`, `geraet`, `gemeinsam` are written before `gestartet` is given
// and read only after; `eintrag` and `err` are written before `fertig` is given and read only
// after.
struct Verbinder::Vorgang {
  internal::Signal gestartet;
  internal::Signal fertig;
  Start start;
  Eintrag eintrag;
  std::optional<basis::Error> err;
  std::string geraet;
  bool gemeinsam = false;  // kept in the store, where other processes join it
  Nachfragezustand nz;     // guarded by the connector's mu_

  std::mutex mu;  // guards verworfen and ab; orders discarding against storing
  bool verworfen = false;
  basis::Abbrecher ab;  // ends the login's Kontext

  // Marks the login discarded and ends its polling.
  void verwerfen() {
    basis::Abbrecher a;
    {
      std::lock_guard<std::mutex> g(mu);
      verworfen = true;
      a = ab;
    }
    if (a) a(std::nullopt);
  }
};

// One extension in progress. `zeile`, `zeileBrowser`, `nachfrage`, `start` are written before
// `gestartet`; `stand` and `err` before `fertig`.
struct Verbinder::Erweiterung {
  internal::Signal gestartet;
  internal::Signal fertig;
  std::string zeile;
  std::string zeileBrowser;
  std::string nachfrage;
  Start start;
  Entscheid stand;
  std::optional<basis::Error> err;
  Nachfragezustand nz;  // guarded by the connector's mu_

  std::mutex mu;  // guards ab
  basis::Abbrecher ab;

  void abbrechen() {
    basis::Abbrecher a;
    {
      std::lock_guard<std::mutex> g(mu);
      a = ab;
    }
    if (a) a(std::nullopt);
  }
};

// What one wait shows and does, built by the caller and completed by `vorbereiten`.
struct Verbinder::Warterahmen {
  const internal::Signal* fertig = nullptr;  // the login or extension has ended
  std::string zeile;                         // the instruction line
  std::string zeileBrowser;                  // the line once the program opened the browser
  std::string adresseVoll;
  std::string abgleich;
  basis::Error abbruch = basis::Error("");  // the sentence for a declined or cancelled dialog
  std::function<void()> verwerfen;          // drops the login or extension
  Nachfragezustand* nz = nullptr;           // guarded by the connector's mu_

  // Set by `vorbereiten`.
  std::optional<std::string> lebenszeichen;  // the heartbeat text instead of the line
  std::optional<std::string> dialog;         // the dialog to show
  bool dialogZeigen = false;  // this wait shows the dialog and clears `offen` at its end
  // No dialog, no browser and no call before showed the instructions: without heartbeats
  // nobody can see them until the call ends, so it ends at once.
  bool ungesehen = false;
};

}  // namespace tavik::anmeldung
