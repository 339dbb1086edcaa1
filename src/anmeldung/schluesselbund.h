// The keychain store: each connection is one secret of the desktop's Secret Service, addressed by
// the service name and the key and holding the entry's compact JSON. The Secret Service cannot
// list a program's secrets, so the keys are also kept in `projekte.json` (a sorted JSON array of
// texts) beside where the file store would be. Every change of a secret or of the list holds the
// list's lock (see datei.h), in this process and in others.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "anmeldung/ablage.h"
#include "anmeldung/datei.h"

namespace tavik::anmeldung {

// "Schluesselbund: Eintrag ist beschaedigt": the secret is not an entry. One shared value; the
// connection tool recognises it to offer removing the entry.
const basis::Error& kEintragBeschaedigt();

class Schluesselbund : public Ablage {
 public:
  // `liste`: the path of the key list; `dienst`: the service name of the secrets.
  Schluesselbund(std::string liste, std::string dienst)
      : liste_(std::move(liste)), dienst_(std::move(dienst)) {}

  // A key the list does not name is `kKeineVerbindung` without asking the keychain (when the list
  // is readable). A locked keychain that cannot be unlocked reads as "Schluesselbund lesen: …",
  // never as `kKeineVerbindung`.
  basis::Result<Eintrag> Lesen(const std::string& schluessel) const override;
  // Stores the secret, then adds the key to the list when it is not there yet.
  basis::Result<void> Schreiben(const std::string& schluessel, const Eintrag& e) const override;
  // Deletes the secret, then drops the key from the list when it is there.
  basis::Result<void> Loeschen(const std::string& schluessel) const override;
  basis::Result<Aenderung> Aendern(const std::string& schluessel,
                                   const AenderungFn& f) const override;
  // The key list, sorted; a missing or empty list holds no keys.
  basis::Result<std::vector<std::string>> Schluessel() const override;
  std::string Ort() const override { return {}; }
  // The file store `verbindungen.json` in the folder of the key list.
  std::shared_ptr<const Ablage> Ausweichen() const override;

 private:
  // The steps of a change, under the held lock of the list.
  basis::Result<void> ablegen(const Dateisperre& sperre, const std::string& schluessel,
                              const Eintrag& e) const;
  basis::Result<void> entfernen(const Dateisperre& sperre, const std::string& schluessel) const;
  basis::Result<void> listeAendern(const Dateisperre& sperre, const std::string& schluessel,
                                   bool hinein) const;

  std::string liste_;
  std::string dienst_;
};

// Whether a Secret Service answers, so that secrets can be read and written (the probe of the
// choice at start). Without a conceivable session bus the answer is no, and no library is loaded.
bool schluesselbundErreichbar(const std::string& dienst);

// Whether a session bus, and so a keychain, can exist for this process at all (see
// internal/geheimdienst.h); looks only at the environment and one file.
bool schluesselbundDenkbar();

// The store of the configuration folder `ordner` when no connections file is there and a keychain
// may exist: the keychain (`Schluesselbund`, service `dienst`) when a Secret Service answers, else
// the file store — the choice of `Oeffnen`, made when the first answer depends on it, because
// asking the Secret Service costs tens of milliseconds and most starts never need it. Before that,
// while no connections file exists, a key that the key list does not name has no connection in
// either store, and an empty key list means no keys in either: those answers come from the list
// alone. The choice is made once per object; safe on any thread.
class SchluesselbundOderDatei : public Ablage {
 public:
  SchluesselbundOderDatei(std::string ordner, std::string dienst)
      : ordner_(std::move(ordner)), dienst_(std::move(dienst)) {}

  basis::Result<Eintrag> Lesen(const std::string& schluessel) const override;
  basis::Result<void> Schreiben(const std::string& schluessel, const Eintrag& e) const override;
  basis::Result<void> Loeschen(const std::string& schluessel) const override;
  basis::Result<Aenderung> Aendern(const std::string& schluessel,
                                   const AenderungFn& f) const override;
  basis::Result<std::vector<std::string>> Schluessel() const override;
  std::string Ort() const override;
  std::shared_ptr<const Ablage> Ausweichen() const override;

 private:
  // The chosen store; the first call asks the Secret Service.
  const Ablage& gewaehlt() const;
  // Whether neither store can hold a connection for `schluessel` (nullptr: any key), as the key
  // list and the absence of the connections file say without the keychain.
  bool ohneVerbindung(const std::string* schluessel) const;

  std::string ordner_;
  std::string dienst_;
  mutable std::once_flag einmal_;
  mutable std::shared_ptr<const Ablage> gewaehlt_;  // set once under `einmal_`
};

}  // namespace tavik::anmeldung
