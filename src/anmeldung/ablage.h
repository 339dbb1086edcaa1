// Where stored connections live: the store interface `Ablage`, the choice between the keychain
// and the file at start (`Oeffnen`), the scoping of one store to one control-plane host
// (`HostAblage`) and the canonical form of control-plane addresses that names the host.
//
// A connection is stored under the project key (the project folder's real path, or
// "ohne-projekt"); for any host but the default one the key carries the host and "#" in front,
// so one workstation keeps a connection per project and per installation of the platform.
//
// Stores have no lock in memory: the connector reads its reference to the store under its lock,
// and each store serialises its changes with a lock file that holds across processes (see
// datei.h), because several servers of one user share one store. The operations may run on any
// thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "anmeldung/ausstehend.h"
#include "anmeldung/eintrag.h"
#include "basis/error.h"

namespace tavik::anmeldung {

// "keine Verbindung abgelegt": the key is not stored. One shared value, recognised with `ist`
// also when wrapped.
const basis::Error& kKeineVerbindung();

// What `Ablage::Aendern` does with an entry, as its caller decides.
enum class Aenderung { Lassen, Schreiben, Loeschen };

// Decides on the entry as it is stored at that moment (std::nullopt when none is): may change it
// and answers `Schreiben` to store the changed entry, `Loeschen` to remove it, or `Lassen`.
using AenderungFn = std::function<Aenderung(std::optional<Eintrag>& e)>;

// Decides on a project's pending login as it is stored at that moment: `a` is the login, or
// std::nullopt when none is stored or what is stored is no pending login (`unbrauchbar`). May set
// or change `a` and answer `Schreiben` to store it, `Loeschen` to remove what is stored (also an
// unusable entry), or `Lassen`.
using AusstehendFn = std::function<Aenderung(std::optional<Ausstehend>& a, bool unbrauchbar)>;

class Ablage {
 public:
  virtual ~Ablage() = default;

  // The entry of `schluessel`, or `kKeineVerbindung`, or another error.
  virtual basis::Result<Eintrag> Lesen(const std::string& schluessel) const = 0;
  // Creates or replaces the entry of `schluessel`.
  virtual basis::Result<void> Schreiben(const std::string& schluessel, const Eintrag& e) const = 0;
  // Removes the entry; a key that is not stored is no error.
  virtual basis::Result<void> Loeschen(const std::string& schluessel) const = 0;
  // Reads the entry of `schluessel`, lets `f` decide, and stores or removes the result, with no
  // change of this store by any other caller — in this process or another — in between: a
  // decision taken on an entry read earlier could undo what another process stored since (a
  // refresh token it has just rotated). A read error is returned without calling `f`; otherwise
  // the answer is what was done (`Loeschen` of a missing entry does nothing and answers `Lassen`).
  virtual basis::Result<Aenderung> Aendern(const std::string& schluessel,
                                           const AenderungFn& f) const = 0;
  // `Aendern` for the pending device login of the project key `schluessel`, kept beside the
  // connections under `ausstehendSchluessel` and under the same lock: whoever stores a new login
  // holds it from reading to writing, so two processes never both ask for a code.
  virtual basis::Result<Aenderung> AusstehendAendern(const std::string& schluessel,
                                                     const AusstehendFn& f) const;
  // All stored keys, sorted ascending by bytes.
  virtual basis::Result<std::vector<std::string>> Schluessel() const = 0;
  // Where the connections lie, to tell the user: the file's path, or empty for the keychain.
  virtual std::string Ort() const = 0;
  // The store to write to when writing here fails, or nullptr when there is none.
  virtual std::shared_ptr<const Ablage> Ausweichen() const { return nullptr; }
};

// The user's configuration folder joined with "tavik": `$XDG_CONFIG_HOME/tavik` when that is an
// absolute path, else `$HOME/.config/tavik`. Without either: "Konfigurationsverzeichnis: …".
basis::Result<std::string> KonfigVerzeichnis();

// The store for the configuration folder `ordner`: the file store when `verbindungen.json` is
// there (an existing file always wins), else the keychain under the service name `dienst` when a
// Secret Service answers (with `projekte.json` as its key list), else the file store. Where no
// session bus can exist, the file store at once; otherwise the Secret Service is asked when an
// answer first depends on it (`SchluesselbundOderDatei`), not here.
std::shared_ptr<const Ablage> Oeffnen(const std::string& ordner, const std::string& dienst);

// The canonical form of a control-plane address: scheme and host in lower case, an IPv6 host in
// brackets, the port only when it is not the scheme's own, no path, query, fragment or user.
// A blank address gives `standard` (the default address, already in this form); one that does
// not parse or has no host gives "ungueltig:" and the address exactly as given.
std::string BasisNormalisieren(std::string_view adresse, std::string_view standard);

// A store seen through one control-plane host: keys of another host are invisible, and entries
// written here carry the host in `api`. The host of the default address keeps keys unprefixed
// (and counts entries without `api` as its own), so files of older versions keep working.
class HostAblage : public Ablage {
 public:
  // `host` and `standard` are normalised addresses (`BasisNormalisieren`).
  HostAblage(std::shared_ptr<const Ablage> innen, std::string host, std::string standard);

  basis::Result<Eintrag> Lesen(const std::string& schluessel) const override;
  basis::Result<void> Schreiben(const std::string& schluessel, const Eintrag& e) const override;
  basis::Result<void> Loeschen(const std::string& schluessel) const override;
  // `f` sees an entry of another host as none, and such an entry is never removed.
  basis::Result<Aenderung> Aendern(const std::string& schluessel,
                                   const AenderungFn& f) const override;
  // Kept under the key of the pending login of the host-mapped key, so that another host's
  // login for the same project is another entry.
  basis::Result<Aenderung> AusstehendAendern(const std::string& schluessel,
                                             const AusstehendFn& f) const override;
  // The keys of this host in the inner store's order, without the host prefix, leaving out
  // those whose entry belongs to another host (an unreadable entry is still listed).
  basis::Result<std::vector<std::string>> Schluessel() const override;
  std::string Ort() const override { return innen_->Ort(); }
  // The inner store's fallback seen through the same host, or nullptr.
  std::shared_ptr<const Ablage> Ausweichen() const override;

  const std::string& host() const { return host_; }

 private:
  std::string abgebildet(const std::string& schluessel) const;
  // Whether the entry belongs to this host (an entry without `api` to the default one).
  bool eigener(const Eintrag& e) const;

  std::shared_ptr<const Ablage> innen_;
  std::string host_;
  std::string standardHost_;
};

}  // namespace tavik::anmeldung
