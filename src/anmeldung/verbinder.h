// The connector `Verbinder`: one per process, shared by all tool calls, it owns the stored
// connections of this control-plane host and hands out their tokens. It refreshes an expired
// token with its refresh token, copes with a refresh token that another process has just rotated,
// starts a device login when no usable connection exists, and extends a connection's rights when
// the control plane asks for more.
//
// It reaches the store only through `ablage()`, which reads the reference under the connector's
// lock, because a failed write to the keychain moves the process to the file store for good
// (`speichern`).
//
// Logins and extensions run in background tasks of their own, at most ten minutes each,
// independent of the tool calls that started them: a call waits for a limited time, shows the
// user what to do through heartbeats and a dialog, and ends with the instructions when its time
// is up; the next call joins the same login. Each task holds its own Kontext and HTTP clients
// and never a call's callbacks. The connector's destructor ends every login and extension and
// joins their tasks.
//
// Locks: `mu_` guards the store reference, the maps of logins and extensions and every
// `Nachfragezustand`; it is never held across I/O, a callback, the browser's start or a wait.
// Each login's own lock orders discarding against storing; the one nesting is `mu_` taken inside
// it while storing.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "anmeldung/ablage.h"
#include "anmeldung/anmeldung.h"
#include "anmeldung/erweiterung.h"
#include "anmeldung/internal/signal.h"
#include "anmeldung/projekt.h"

namespace tavik::anmeldung {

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
// "Erneuerung eben rotiert": the server says this refresh token was just replaced (by another
// process or call). One shared value.
const basis::Error& kRotiert();
// "Erneuerung gilt nicht mehr": the refresh token is no longer accepted. One shared value.
const basis::Error& kErneuerungUngueltig();
// "die Verbindung gilt nicht mehr": the stored connection was unusable and has been deleted.
// One shared value.
const basis::Error& kVerbindungUngueltig();

// The entry was deleted but could not be read, so nothing was revoked; found with
// `Error::als<NichtWiderrufen>()`. The message is "Eintrag geloescht, aber nicht widerrufen: "
// and `Grund`'s; the error `ist` `Grund`.
struct NichtWiderrufen {
  basis::Error Grund;
};

class Verbinder {
 public:
  explicit Verbinder(std::shared_ptr<const Ablage> ablage, anmeldung::Anmeldung a = {});
  // Ends every login and extension in progress and waits for their tasks.
  ~Verbinder();
  Verbinder(const Verbinder&) = delete;
  Verbinder& operator=(const Verbinder&) = delete;

  // Set before the connector is shared; read without lock afterwards.
  anmeldung::Anmeldung Anmeldung;
  // The clock; empty means the system clock.
  std::function<std::chrono::system_clock::time_point()> Jetzt;
  // The heartbeat interval while a call waits; zero or negative means 10 s.
  std::chrono::milliseconds Takt{0};

  // What `Token` hands out: the access token, and the new entry when a login completed during
  // this call (for the note that names the connection).
  struct Zugang {
    std::string token;
    std::optional<Eintrag> neu;
  };

  // The bearer token of the project: joins a login in progress; else the stored token while it
  // is valid, refreshed when it is not (a refresh, once begun, is finished even when the call is
  // cancelled), the entry deleted when the refresh token is gone for good; else a new device
  // login. Read errors of the store are returned as they are and start no login. While the user
  // confirms, the call waits `wartezeit` with heartbeats by `lebenszeichen` and a dialog by
  // `nachfrage` (either may be empty) and ends with `ErrWartet`; when neither exists and no
  // browser could be opened, the first call of a login ends with `ErrWartet` at once.
  basis::Result<Zugang> Token(const basis::Kontext& kontext, const std::string& schluessel,
                              const std::string& name, const std::string& geraet,
                              const std::string& client, std::chrono::milliseconds wartezeit,
                              const LebenszeichenFn& lebenszeichen, const NachfrageFn& nachfrage);
  // The same without ever starting a login: a stored connection that cannot be refreshed is
  // deleted and the answer is `kVerbindungUngueltig`; none stored is `kKeineVerbindung`.
  basis::Result<std::string> ZugangOhneAnmeldung(const basis::Kontext& kontext,
                                                 const std::string& schluessel,
                                                 const std::string& name);
  // The access token of the project's stored connection when it is still valid (`gueltig`);
  // never refreshes, and any read error counts as none.
  std::optional<std::string> Vorhanden(const std::string& schluessel,
                                       const std::string& name) const;
  // Marks the stored access token as expired (after the control plane refused it), so the next
  // use refreshes it: in one step of the store, and only while the stored entry still carries the
  // token this connector last handed out for the project (any stored token when it handed out
  // none), since an entry another process has stored since holds a newer one. When the store
  // fails, the next `Token` or `ZugangOhneAnmeldung` for the project answers with its error:
  // the refused token would otherwise be sent again as if it were valid.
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
  // Disconnects the project: discards a login in progress, revokes the refresh token (or the
  // access token) at the control plane as far as it answers, and deletes the entry.
  // `kKeineVerbindung` when none is stored; an unreadable entry is deleted unrevoked and the
  // answer is an error carrying `NichtWiderrufen`.
  basis::Result<void> Abmelden(const basis::Kontext& kontext, const std::string& schluessel,
                               const std::string& name);
  // Where the connections lie: the file's path, or empty for the keychain.
  std::string Ort() const;
  // Whether a login for the project is in progress.
  bool Laeuft(const std::string& schluessel, const std::string& name) const;
  // At exit: waits, all in all at most `laengstens`, for logins whose tokens have arrived and
  // are being stored, so that a confirmation of the last moment is not lost.
  void Abschliessen(std::chrono::milliseconds laengstens);

  // Asks the user to extend the project's connection by `bedarf` and waits for the decision as a
  // login waits for its confirmation; two calls needing the same right share one consent page.
  // Returns "once" or "permanent", or the denial, the expiry, the instructions while the user
  // decides, the "Freigabe" cancel sentence, or an "Erweitern: …" failure. `token` is the token
  // the refused request carried.
  basis::Result<Entscheid> ErweiternEntscheid(const basis::Kontext& kontext,
                                              const std::string& schluessel,
                                              const std::string& name, const std::string& token,
                                              Bedarf bedarf, std::chrono::milliseconds wartezeit,
                                              const LebenszeichenFn& lebenszeichen,
                                              const NachfrageFn& nachfrage);

  // --- Building blocks, used by the operations above and by tests.

  // The store in use.
  std::shared_ptr<const Ablage> ablage() const;
  // The time now by `Jetzt`.
  std::chrono::system_clock::time_point jetzt() const;
  // Whether the entry's access token is usable: non-empty, sendable in a header and valid for
  // more than 30 s.
  bool gueltig(const Eintrag& e) const;
  // Stores the entry. When the store fails and offers a fallback, writes there instead and uses
  // the fallback from then on (returning its error if that fails too); else the store's error.
  basis::Result<void> speichern(const std::string& schluessel, const std::string& name,
                                const Eintrag& e);
  // Refreshes `e` with its refresh token and stores the result, unless another caller has stored
  // an entry with another refresh token meanwhile (which then stays). Failures: `kRotiert`,
  // `kErneuerungUngueltig`, "Erneuerung: Anmeldung: Tavik antwortet …", "Erneuerung: Tavik nicht
  // erreicht: …", "Erneuerung: Tavik antwortet unerwartet", "Erneuerung: Tavik antwortet ohne
  // Zugang", "Erneuerung: Tavik antwortet mit einem Zugang, der sich nicht senden lässt …" (the
  // stored entry stays as it was), or the store's error.
  basis::Result<Eintrag> erneuern(const basis::Kontext& kontext, const std::string& schluessel,
                                  const std::string& name, const Eintrag& e);
  // After a rotation: reads the store up to five times, a second apart, for a valid entry whose
  // refresh token differs from `gehalten`'s — the one another caller has just stored.
  std::optional<std::string> neuGelesen(const basis::Kontext& kontext,
                                        const std::string& schluessel, const std::string& name,
                                        const Eintrag& gehalten);
  // The stored entry's token when valid, else the stored (or, unreadable, the given) entry
  // refreshed.
  basis::Result<std::string> frisch(const basis::Kontext& kontext, const std::string& schluessel,
                                    const std::string& name, const Eintrag& e);
  // A token other than `alt`: the stored one when valid and different, else the stored entry
  // refreshed; nothing when neither works.
  std::optional<std::string> zugangNeu(const basis::Kontext& kontext, const std::string& schluessel,
                                       const std::string& name, const std::string& alt);
  // Revokes `token` at the control plane, waiting at most 10 s; every failure is ignored.
  void widerrufen(const basis::Kontext& kontext, const std::string& token) const;
  // Discards the project's login in progress: its polling ends, and tokens that arrive anyway
  // are revoked instead of stored. A login kept in the store for other processes goes too.
  void verwerfen(const std::string& schluessel, const std::string& name);
  // The stored connection's device name, cleaned to 80 characters; empty when unreadable.
  std::string geraetVon(const std::string& schluessel, const std::string& name) const;

  // One request of the extension to the control plane with `token`: the status and the body (at
  // most 1 MiB). Failures: "Erweitern: …" (not buildable), "Erweitern: Tavik nicht erreicht: …",
  // "Erweitern: Antwort nicht gelesen".
  struct ApiAntwort {
    int status = 0;
    std::string rumpf;
  };
  basis::Result<ApiAntwort> apiRuf(const basis::Kontext& kontext, std::string_view methode,
                                   std::string_view pfad, const std::string& token,
                                   const std::optional<basis::Json>& rumpf) const;

 private:
  // What the user has been shown for one login or extension; guarded by `mu_`.
  struct Nachfragezustand {
    bool offen = false;   // a dialog is open in some tool call
    bool seite = false;   // the verification page is known to be open
    bool selbst = false;  // the program opened the browser itself
    bool gesagt = false;  // a call has shown or handed back the instructions
  };
  struct Vorgang;
  struct Erweiterung;
  struct Warterahmen;

  // The token of the stored entry `e`: its own while valid, else refreshed (a rotation resolved
  // by the entry another caller stores). Nothing when the connection is gone for good: the entry
  // is then deleted, unless another caller has stored a new one meanwhile, which is used instead.
  basis::Result<std::optional<std::string>> gespeichertNutzen(const basis::Kontext& kontext,
                                                              const std::string& schluessel,
                                                              const std::string& name, Eintrag e);
  // Stores the refreshed entry `neu` as `speichern` does, but only over an entry that still
  // carries the refresh token `alt` it was made with, or none.
  basis::Result<void> erneuertSpeichern(const std::string& schluessel, const Eintrag& neu,
                                        const std::string& alt);
  // Notes `token` as the one last handed out for the project (for `Ungueltig`).
  void vermerken(const std::string& schluessel, const std::string& token) const;
  // The store's error of the project's last failed `Ungueltig`, once; nothing when there is none.
  std::optional<basis::Error> markierFehler(const std::string& schluessel);

  basis::Result<Zugang> anmelden(const basis::Kontext& kontext, const std::string& schluessel,
                                 const std::string& name, const std::string& geraet,
                                 const std::string& client, std::chrono::milliseconds wartezeit,
                                 const LebenszeichenFn& lebenszeichen,
                                 const NachfrageFn& nachfrage);
  basis::Result<Zugang> warten(const basis::Kontext& kontext, const std::string& schluessel,
                               const std::string& name, const std::shared_ptr<Vorgang>& v,
                               std::chrono::milliseconds wartezeit,
                               const LebenszeichenFn& lebenszeichen, const NachfrageFn& nachfrage);
  void vorbereiten(Warterahmen& r, Nachfragezustand& nz, bool browser, bool nachfrage,
                   std::string dialog);
  basis::Result<void> abwarten(const basis::Kontext& kontext, std::chrono::milliseconds wartezeit,
                               const LebenszeichenFn& lebenszeichen, const NachfrageFn& nachfrage,
                               Warterahmen& r);
  void seiteOffen(Nachfragezustand& nz, bool selbst);
  // Removes the project's stored pending login when it is still the one of `code`.
  void ausstehendEntfernen(const std::string& schluessel, const std::string& code);
  // The valid connection another process stores for the project after ending the stored login
  // this process polled; looks `versuche` times, a second apart.
  std::optional<Eintrag> anderswoGespeichert(const basis::Kontext& kontext,
                                             const std::string& schluessel, int versuche);
  void vorgangAbholen(const std::string& schluessel, const std::shared_ptr<Vorgang>& v);

  basis::Result<std::pair<std::string, Start>> erweiterungAnfragen(const basis::Kontext& kontext,
                                                                   const std::string& token,
                                                                   const Bedarf& b);
  basis::Result<Entscheid> erweiterungsStand(const basis::Kontext& kontext,
                                             const std::string& schluessel, const std::string& name,
                                             std::string token, const std::string& kennung,
                                             const Start& start, const Bedarf& b);
  basis::Result<Entscheid> erweiterungAbwarten(const basis::Kontext& kontext,
                                               const std::string& ekey,
                                               const std::shared_ptr<Erweiterung>& e,
                                               std::chrono::milliseconds wartezeit,
                                               const LebenszeichenFn& lebenszeichen,
                                               const NachfrageFn& nachfrage);
  std::string erweiterungsZeile(const std::string& schluessel, const std::string& name,
                                const Bedarf& b, const Start& start) const;
  void erweiterungAbholen(const std::string& ekey, const std::shared_ptr<Erweiterung>& e);

  // Starts a tracked background task; finished ones are joined on the way.
  void aufgabe(std::function<void()> f);
  std::chrono::milliseconds takt() const;

  // Guards `ablage_`, `ausgegeben_`, `nichtMarkiert_`, `laufend_`, `erweiterungen_`, `abschluss_`
  // and every Nachfragezustand.
  mutable std::mutex mu_;
  std::shared_ptr<const Ablage> ablage_;
  // Per project key, the access token last handed out, and why the last `Ungueltig` failed.
  mutable std::map<std::string, std::string> ausgegeben_;
  std::map<std::string, basis::Error> nichtMarkiert_;
  std::map<std::string, std::shared_ptr<Vorgang>> laufend_;
  std::map<std::string, std::shared_ptr<Erweiterung>> erweiterungen_;
  std::set<std::shared_ptr<Vorgang>> abschluss_;

  // Ends every login's and extension's Kontext when the connector goes.
  basis::Kontext ende_;
  basis::Abbrecher beenden_;

  struct Aufgabe {
    std::thread t;
    std::shared_ptr<std::atomic<bool>> fertig;
  };
  std::mutex aufgabenMu_;  // guards aufgaben_; never taken by a task
  std::list<Aufgabe> aufgaben_;
};

}  // namespace tavik::anmeldung
