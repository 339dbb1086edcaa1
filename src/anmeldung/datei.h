// The file store: the connections in `verbindungen.json` in the user's configuration folder, a
// JSON object of key → entry, readable and writable by the owner only. Also the one way this
// module replaces a file (`jsonErsetzen`), shared with the keychain's key list.
//
// Every change is one read-change-rename under an exclusive lock on a lock file beside the file
// (".<name>.lock"), so two processes that store different connections at once never lose one,
// and a reader — in this or another process — sees the old or the new file, never a part.
// Readers take no lock.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "anmeldung/ablage.h"

namespace tavik::anmeldung {

// "Die Datei %s ist beschädigt. Lösche sie und ruf das Werkzeug erneut auf — Tavik verbindet sich
// dann neu." The sentence names the path only: parser messages quote the file's content, which
// holds tokens.
basis::Error beschaedigt(const std::string& pfad);

// Reads a JSON file of this module as text: a missing file and an empty one give nothing
// (std::nullopt); another read failure gives "%s lesen: %w", also for anything but a regular file
// ("keine gewöhnliche Datei"), which is never waited for; a file larger than any this module
// writes gives `beschaedigt`.
basis::Result<std::optional<std::string>> jsonDateiText(const std::string& pfad);

// The exclusive lock of the file `pfad`, on ".<name>.lock" beside it: held by every change of the
// file from its read to its rename, in this process and in others, until the object goes.
// Taking it creates the folder (mode 0700; failure "%s anlegen: %w"); a lock file that cannot be
// opened — a symbolic link in its place is refused — fails with "%s schreiben: %w" (the path of
// the file). Waits as long as another holder keeps it.
class Dateisperre {
 public:
  static basis::Result<Dateisperre> nehmen(const std::string& pfad);
  Dateisperre(Dateisperre&& o) noexcept
      : pfad_(std::move(o.pfad_)), fd_(std::exchange(o.fd_, -1)) {}
  Dateisperre& operator=(Dateisperre&&) = delete;
  ~Dateisperre();

  // The file the lock is for.
  const std::string& pfad() const { return pfad_; }

 private:
  Dateisperre(std::string pfad, int fd) : pfad_(std::move(pfad)), fd_(fd) {}
  std::string pfad_;
  int fd_;
};

// Replaces the file of the held lock `sperre`: removes the temporary files a killed writer left,
// creates ".<name>-<random>.tmp" beside it (mode 0600), calls `inhalt` to compute the new text
// (its error ends the operation unchanged), writes, flushes to disk, and renames over the file
// (failures "%s schreiben: %w"). The temporary file is removed on every failure. A symbolic link
// in the file's place is replaced, never written through.
basis::Result<void> jsonErsetzen(const Dateisperre& sperre,
                                 const std::function<basis::Result<std::string>()>& inhalt);
// The same, taking and releasing the lock around it; `inhalt` then sees the file as it is now.
basis::Result<void> jsonErsetzen(const std::string& pfad,
                                 const std::function<basis::Result<std::string>()>& inhalt);

class DateiAblage : public Ablage {
 public:
  explicit DateiAblage(std::string pfad) : pfad_(std::move(pfad)) {}

  basis::Result<Eintrag> Lesen(const std::string& schluessel) const override;
  basis::Result<void> Schreiben(const std::string& schluessel, const Eintrag& e) const override;
  basis::Result<void> Loeschen(const std::string& schluessel) const override;
  // Under the file's lock, from its read to its rename.
  basis::Result<Aenderung> Aendern(const std::string& schluessel,
                                   const AenderungFn& f) const override;
  basis::Result<std::vector<std::string>> Schluessel() const override;
  std::string Ort() const override { return pfad_; }

 private:
  // The whole file as stored form of the key (internal/schluesselform.h) → entry; a missing or
  // empty file is an empty map.
  basis::Result<std::map<std::string, Eintrag>> alles() const;

  std::string pfad_;
};

// The file text of key → entry, the keys in their stored form (internal/schluesselform.h; a key
// that is valid UTF-8 is its own): two blanks of indentation per level, keys sorted by bytes.
basis::Result<std::string> verbindungenText(const std::map<std::string, Eintrag>& eintraege);

}  // namespace tavik::anmeldung
