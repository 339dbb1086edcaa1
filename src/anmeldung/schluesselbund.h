// The keychain store: each connection is one secret of the desktop's Secret Service, addressed by
// the service name and the key and holding the entry's compact JSON. The Secret Service cannot
// list a program's secrets, so the keys are also kept in `projekte.json` (a sorted JSON array of
// texts) beside where the file store would be. Every change of a secret or of the list holds the
// list's lock (see datei.h), in this process and in others.
#pragma once

#include <string>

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

  // A locked keychain that cannot be unlocked reads as "Schluesselbund lesen: …", never as
  // `kKeineVerbindung`.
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
// choice at start).
bool schluesselbundErreichbar(const std::string& dienst);

}  // namespace tavik::anmeldung
