// The connector's store operations and the token lifecycle: validity, refresh, rotation,
// revocation, disconnecting. The device login and the waits are in warten.cpp, the extension of
// rights in erweiterung.cpp.
#include "anmeldung/verbinder.h"

#include "anmeldung/internal/hilfen.h"
#include "anmeldung/internal/oauth.h"
#include "anmeldung/internal/vorgang.h"

namespace tavik::anmeldung {
namespace {

using namespace std::chrono_literals;

// How long before its expiry a token no longer counts as valid: a request sent with it must
// still arrive in time.
constexpr std::chrono::seconds kVorlauf{30};
constexpr std::string_view kClientId = "tavik-mcp";

// For kOhneProjekt the fixed display name is used; any other key loses its trailing slashes but
// keeps at least one character, so "/a/b//" becomes "/a/b" and "/" stays "/", before
// internal::nameVon derives the name.
std::string anzeigename(const std::string& schluessel) {
  if (schluessel == kOhneProjekt) return std::string(kOhneProjektName);
  std::string s = schluessel;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return internal::nameVon(s);
}

}  // namespace

// Each error is one function-local static built on first use, so every call hands out the same
// object that callers test with ist().
const basis::Error& kMehrereVerbindungen() {
  static const basis::Error e("es gibt mehrere Verbindungen");
  return e;
}

// Returned by erneuern when the server refuses with invalid_grant and tavik_grund "rotiert":
// another process refreshed first, and gespeichertNutzen then looks for the entry that process
// stored.
const basis::Error& kRotiert() {
  static const basis::Error e("Erneuerung eben rotiert");
  return e;
}

// Any other invalid_grant on a refresh; gespeichertNutzen then deletes the entry it judged.
const basis::Error& kErneuerungUngueltig() {
  static const basis::Error e("Erneuerung gilt nicht mehr");
  return e;
}

// ZugangOhneAnmeldung answers with this when the stored entry yields no token and no login may be
// started.
const basis::Error& kVerbindungUngueltig() {
  static const basis::Error e("die Verbindung gilt nicht mehr");
  return e;
}

// The cancellable context made here is the one the destructor ends before it joins the background
// tasks.
Verbinder::Verbinder(std::shared_ptr<const Ablage> ablage, anmeldung::Anmeldung a)
    : Anmeldung(std::move(a)), ablage_(std::move(ablage)) {
  auto [k, ab] = basis::Kontext().mitAbbruch();
  ende_ = std::move(k);
  beenden_ = std::move(ab);
}

// Cancelling first lets tasks that watch the context return; joining under aufgabenMu_ keeps the
// members they use alive until every thread has ended.
Verbinder::~Verbinder() {
  beenden_(std::nullopt);
  std::lock_guard<std::mutex> g(aufgabenMu_);
  for (auto& a : aufgaben_) a.t.join();
}

// Finished threads are joined and dropped before each new one starts, so the list holds only
// running tasks plus those finished since the last call. The flag is shared because both the
// thread and its list entry hold it, and it is set only after f returns.
void Verbinder::aufgabe(std::function<void()> f) {
  std::lock_guard<std::mutex> g(aufgabenMu_);
  for (auto it = aufgaben_.begin(); it != aufgaben_.end();) {
    if (it->fertig->load()) {
      it->t.join();
      it = aufgaben_.erase(it);
    } else {
      ++it;
    }
  }
  auto fertig = std::make_shared<std::atomic<bool>>(false);
  aufgaben_.push_back({std::thread([f = std::move(f), fertig] {
                         f();
                         fertig->store(true);
                       }),
                       fertig});
}

// A Takt of zero or less falls back to 10 s, so Takt = 0 gives 10000 ms.
std::chrono::milliseconds Verbinder::takt() const {
  return Takt > std::chrono::milliseconds::zero() ? Takt : std::chrono::milliseconds(10s);
}

// The pointer is copied under mu_ because speichern and erneuertSpeichern may swap in the fallback
// store; each operation works on the copy it took.
std::shared_ptr<const Ablage> Verbinder::ablage() const {
  std::lock_guard lock(mu_);
  return ablage_;
}

std::chrono::system_clock::time_point Verbinder::jetzt() const {
  return Jetzt ? Jetzt() : std::chrono::system_clock::now();
}

// A token counts as valid only when it is non-empty, can be sent as a header value and expires
// later than 30 s from now; one expiring in 20 s is already invalid.
bool Verbinder::gueltig(const Eintrag& e) const {
  // A token stored before such tokens were refused on arrival would fail every call; as expired
  // it is refreshed or replaced by a new login.
  return !e.Zugang.empty() && basis::kopfwertSendbar(e.Zugang) &&
         e.ZugangBis.nach(jetzt() + kVorlauf);
}

// On a failed write the store's fallback is tried; when that write succeeds the connector switches
// to the fallback for good. Without a fallback the first error is returned, and a failing fallback
// returns its own error and changes nothing.
basis::Result<void> Verbinder::speichern(const std::string& schluessel, const std::string&,
                                         const Eintrag& e) {
  auto a = ablage();
  auto ok = a->Schreiben(schluessel, e);
  if (ok) return ok;
  auto ausweich = a->Ausweichen();
  if (!ausweich) return ok;
  if (auto zweiter = ausweich->Schreiben(schluessel, e); !zweiter) return zweiter;
  std::lock_guard lock(mu_);
  ablage_ = std::move(ausweich);
  return {};
}

std::optional<std::string> Verbinder::Vorhanden(const std::string& schluessel,
                                                const std::string&) const {
  // Only a valid token is handed out, and it is recorded so that a later Ungueltig can tell
  // whether the stored token is the one that was refused.
  auto e = ablage()->Lesen(schluessel);
  if (!e || !gueltig(*e)) return std::nullopt;
  vermerken(schluessel, e->Zugang);
  return e->Zugang;
}

// Keeps only the last token handed out per key; a later one replaces it.
void Verbinder::vermerken(const std::string& schluessel, const std::string& token) const {
  std::lock_guard lock(mu_);
  ausgegeben_[schluessel] = token;
}

void Verbinder::Ungueltig(const std::string& schluessel, const std::string&) {
  std::optional<std::string> benutzt;
  {
    std::lock_guard lock(mu_);
    if (auto it = ausgegeben_.find(schluessel); it != ausgegeben_.end()) benutzt = it->second;
  }
  auto ok = ablage()->Aendern(schluessel, [&](std::optional<Eintrag>& e) {
    // The control plane refused the token this process handed out. An entry that carries another
    // one was stored since, by a refresh of another process, and is left as it is: marking it
    // expired would send the next call to refresh a token that was just rotated.
    if (!e || (benutzt && e->Zugang != *benutzt) || e->ZugangBis.istNull()) {
      // Nothing is written when there is no entry, when it holds another token than the one handed
      // out, or when it is already marked expired.
      return Aenderung::Lassen;
    }
    e->ZugangBis = Zeitpunkt{};
    return Aenderung::Schreiben;
  });
  if (!ok) {
    // The refused token stays stored as valid: the next call would send it again and tell the
    // user about the control plane's refusal, while what needs fixing is the store.
    std::lock_guard lock(mu_);
    // The error is kept for the next Token or ZugangOhneAnmeldung of this key, which return it
    // through markierFehler instead of sending the refused token again.
    nichtMarkiert_.insert_or_assign(schluessel, ok.error());
  }
}

// Taking the error removes it, so it is reported once and the call after that tries the store
// again.
std::optional<basis::Error> Verbinder::markierFehler(const std::string& schluessel) {
  std::lock_guard lock(mu_);
  auto it = nichtMarkiert_.find(schluessel);
  if (it == nichtMarkiert_.end()) return std::nullopt;
  basis::Error e = it->second;
  nichtMarkiert_.erase(it);
  return e;
}

// The project-less connection wins over any others: keys {"/a", kOhneProjekt} give the
// project-less one, {"/a", "/b"} give kMehrereVerbindungen, and no keys give nullopt.
basis::Result<std::optional<Projekt>> Verbinder::EinzigeVerbindung() const {
  auto schluessel = ablage()->Schluessel();
  if (!schluessel) return basis::fehlschlag(schluessel.error());
  for (const auto& k : *schluessel) {
    if (k == kOhneProjekt) return Projekt{k, std::string(kOhneProjektName)};
  }
  if (schluessel->empty()) return std::nullopt;
  if (schluessel->size() > 1) return basis::fehlschlag(kMehrereVerbindungen());
  return Projekt{schluessel->front(), anzeigename(schluessel->front())};
}

// A missing entry means no connection, but any other read error returns a Verbindung carrying that
// error, so a damaged entry is still listed.
std::optional<Verbindung> Verbinder::Verbunden(const std::string& schluessel,
                                               const std::string& name) const {
  auto e = ablage()->Lesen(schluessel);
  Verbindung v{.Projekt = {schluessel, name},
               .Konto = {},
               .Email = {},
               .Geraet = {},
               .Fehler = std::nullopt};
  if (!e) {
    if (e.error().ist(kKeineVerbindung())) return std::nullopt;
    v.Fehler = e.error();
    return v;
  }
  v.Konto = e->Konto;
  v.Email = e->Email;
  v.Geraet = e->Geraet;
  return v;
}

basis::Result<std::vector<Verbindung>> Verbinder::Verbindungen() const {
  auto schluessel = ablage()->Schluessel();
  if (!schluessel) return basis::fehlschlag(schluessel.error());
  std::vector<Verbindung> alle;
  // Keys whose entry is gone by the time it is read are left out, as Verbunden then answers
  // nullopt.
  for (const auto& k : *schluessel) {
    if (auto v = Verbunden(k, anzeigename(k))) alle.push_back(std::move(*v));
  }
  return alle;
}

std::string Verbinder::Ort() const { return ablage()->Ort(); }

std::string Verbinder::geraetVon(const std::string& schluessel, const std::string&) const {
  auto e = ablage()->Lesen(schluessel);
  // A read failure gives an empty device name; a stored one goes through sauber with a limit of
  // 80.
  return e ? sauber(e->Geraet, 80) : std::string();
}

// --- Tokens.

basis::Result<Verbinder::Zugang> Verbinder::Token(
    const basis::Kontext& kontext, const std::string& schluessel, const std::string& name,
    const std::string& geraet, const std::string& client, std::chrono::milliseconds wartezeit,
    const LebenszeichenFn& lebenszeichen, const NachfrageFn& nachfrage) {
  std::shared_ptr<Vorgang> laufend;
  {
    std::lock_guard g(mu_);
    if (auto it = laufend_.find(schluessel); it != laufend_.end()) laufend = it->second;
  }
  // A login already running for this key is awaited instead of starting a second one, and its
  // token is recorded like any other.
  if (laufend) {
    auto z = warten(kontext, schluessel, name, laufend, wartezeit, lebenszeichen, nachfrage);
    if (z) vermerken(schluessel, z->token);
    return z;
  }
  if (auto f = markierFehler(schluessel)) return basis::fehlschlag(*f);
  auto e = ablage()->Lesen(schluessel);
  // Only a missing entry leads on to a login; any other read error is returned as it is.
  if (!e && !e.error().ist(kKeineVerbindung())) return basis::fehlschlag(e.error());
  if (e) {
    // A refresh once begun is finished: the server has rotated the refresh token by the time it
    // answers, and only the stored answer keeps the connection.
    auto token = gespeichertNutzen(kontext.ohneAbbruch(), schluessel, name, std::move(*e));
    if (!token) return basis::fehlschlag(token.error());
    if (*token) return Zugang{std::move(**token), std::nullopt};
  }
  // Checked only after the refresh, which ignores cancellation, so a cancelled caller still keeps
  // a refreshed token but never starts a device login.
  if (kontext.beendet()) return basis::fehlschlag(*kontext.fehler());
  auto z = anmelden(kontext, schluessel, name, geraet, client, wartezeit, lebenszeichen, nachfrage);
  if (z) vermerken(schluessel, z->token);
  return z;
}

// The result is the token, nullopt when the stored connection is spent and a new login is needed,
// or an error that keeps the entry stored.
basis::Result<std::optional<std::string>> Verbinder::gespeichertNutzen(
    const basis::Kontext& kontext, const std::string& schluessel, const std::string& name,
    Eintrag e) {
  // Each round judges one stored entry; another round follows only when another caller stored a
  // new entry while this one was judged, which a few rounds settle.
  for (int runde = 0; runde < 3; ++runde) {
    if (gueltig(e)) {
      vermerken(schluessel, e.Zugang);
      return e.Zugang;
    }
    if (!e.Erneuerung.empty()) {
      auto neu = erneuern(kontext, schluessel, name, e);
      if (neu) {
        vermerken(schluessel, neu->Zugang);
        return neu->Zugang;
      }
      // After a rotation the entry of the process that refreshed first is awaited; if none
      // appears, the held refresh token is revoked and the entry judged here is deleted below.
      if (neu.error().ist(kRotiert())) {
        if (auto token = neuGelesen(kontext, schluessel, name, e)) {
          vermerken(schluessel, *token);
          return token;
        }
        widerrufen(kontext, e.Erneuerung);
      } else if (!neu.error().ist(kErneuerungUngueltig())) {
        return basis::fehlschlag(neu.error());
      }
    }
    // Only the entry judged here is deleted; one stored since is judged in the next round.
    std::optional<Eintrag> neuer;
    auto weg = ablage()->Aendern(schluessel, [&](std::optional<Eintrag>& g) {
      if (!g) return Aenderung::Lassen;
      if (g->Zugang == e.Zugang && g->Erneuerung == e.Erneuerung) return Aenderung::Loeschen;
      neuer = g;
      return Aenderung::Lassen;
    });
    if (!weg) return basis::fehlschlag(weg.error());
    if (!neuer) return std::nullopt;
    e = std::move(*neuer);
  }
  // After three rounds of entries changing under it the connection is treated as spent.
  return std::nullopt;
}

basis::Result<Eintrag> Verbinder::erneuern(const basis::Kontext& kontext,
                                           const std::string& schluessel, const std::string&,
                                           const Eintrag& e) {
  auto antwort = internal::tokenAnfrage(Anmeldung.basis() + "/v1/oauth/token",
                                        {{"client_id", std::string(kClientId)},
                                         {"grant_type", "refresh_token"},
                                         {"refresh_token", e.Erneuerung}},
                                        Anmeldung.Zeitlimit, kontext);
  if (!antwort) {
    const auto& f = antwort.error();
    // An invalid_grant becomes kRotiert only when the body is a JSON object whose tavik_grund is
    // the string "rotiert"; any other invalid_grant is kErneuerungUngueltig, other OAuth codes a
    // prefixed server error, a transport failure its prefixed reason.
    switch (f.art) {
      case internal::TokenArt::OAuth: {
        if (f.oauth.code == "invalid_grant") {
          std::string grund;
          if (auto w = basis::jsonLesen(f.oauth.rumpf); w && w->is_object()) {
            const basis::Json* g = basis::feldSuchen(*w, "tavik_grund");
            if (g != nullptr && g->is_string()) grund = g->get<std::string>();
          }
          return basis::fehlschlag(grund == "rotiert" ? kRotiert() : kErneuerungUngueltig());
        }
        return basis::fehlschlag(
            basis::Error::mitPrefix("Erneuerung", serverFehler(f.oauth.status, f.oauth.code)));
      }
      case internal::TokenArt::Transport:
        return basis::fehlschlag(
            basis::Error::mitPrefix("Erneuerung: Tavik nicht erreicht", *f.grund));
      case internal::TokenArt::Unerwartet:
        break;
    }
    return basis::fehlschlag("Erneuerung: Tavik antwortet unerwartet");
  }
  if (antwort->zugang.empty()) return basis::fehlschlag("Erneuerung: Tavik antwortet ohne Zugang");
  // The stored entry stays as it was: the next call refreshes again, and a refresh token the
  // server has rotated meanwhile ends in a new login.
  if (!basis::kopfwertSendbar(antwort->zugang)) {
    return basis::fehlschlag(
        "Erneuerung: Tavik antwortet mit einem Zugang, der sich nicht senden lässt (mit "
        "Zeilenumbruch oder Nullzeichen); die gespeicherte Verbindung bleibt, wie sie war. Ruf das "
        "Werkzeug erneut auf. Kommt das wieder, liegt der Fehler bei Tavik: trenn die Verbindung "
        "mit `tavik_verbindung` («abmelden»), verbinde neu und sag dem Support Bescheid.");
  }
  // The new entry starts as a copy of the old one and takes from the answer only the fields it
  // fills; without a lifetime in the answer ZugangBis is the null Zeitpunkt.
  Eintrag neu = e;
  neu.Zugang = std::move(antwort->zugang);
  neu.ZugangBis = antwort->sekunden
                      ? Zeitpunkt::aus(jetzt() + std::chrono::seconds(*antwort->sekunden))
                      : Zeitpunkt{};
  if (!antwort->erneuerung.empty()) neu.Erneuerung = std::move(antwort->erneuerung);
  if (!antwort->konto.empty()) neu.Konto = std::move(antwort->konto);
  if (!antwort->email.empty()) neu.Email = std::move(antwort->email);
  if (!antwort->geraet.empty()) neu.Geraet = std::move(antwort->geraet);
  // The old refresh token guards the write, so an entry stored meanwhile with another one is kept.
  if (auto ok = erneuertSpeichern(schluessel, neu, e.Erneuerung); !ok) {
    return basis::fehlschlag(ok.error());
  }
  return neu;
}

basis::Result<void> Verbinder::erneuertSpeichern(const std::string& schluessel, const Eintrag& neu,
                                                 const std::string& alt) {
  // An entry with another refresh token was stored while the refresh ran — a login of another
  // process, after this connection had been given up there — and is newer than this refresh.
  auto f = [&](std::optional<Eintrag>& g) {
    // The entry is written when none is stored or when it still carries the refresh token this
    // refresh used.
    if (g && g->Erneuerung != alt) return Aenderung::Lassen;
    g = neu;
    return Aenderung::Schreiben;
  };
  auto a = ablage();
  auto ok = a->Aendern(schluessel, f);
  if (ok) return {};
  // As `speichern`: a store that fails hands over to its fallback for good.
  auto ausweich = a->Ausweichen();
  if (!ausweich) return basis::fehlschlag(ok.error());
  auto zweiter = ausweich->Aendern(schluessel, f);
  if (!zweiter) return basis::fehlschlag(zweiter.error());
  // The connector moves to the fallback only when the fallback actually took the new entry.
  if (*zweiter == Aenderung::Schreiben) {
    std::lock_guard lock(mu_);
    ablage_ = std::move(ausweich);
  }
  return {};
}

std::optional<std::string> Verbinder::neuGelesen(const basis::Kontext& kontext,
                                                 const std::string& schluessel, const std::string&,
                                                 const Eintrag& gehalten) {
  // Five reads at most, one second apart, so about four seconds; a cancelled context ends the wait
  // with nullopt. Only a valid entry with another refresh token counts as the one stored by the
  // other process.
  for (int versuch = 0; versuch < 5; ++versuch) {
    if (versuch > 0 && !kontext.schlafe(1s)) return std::nullopt;
    auto e = ablage()->Lesen(schluessel);
    if (e && e->Erneuerung != gehalten.Erneuerung && gueltig(*e)) return e->Zugang;
  }
  return std::nullopt;
}

basis::Result<std::string> Verbinder::frisch(const basis::Kontext& kontext,
                                             const std::string& schluessel, const std::string& name,
                                             const Eintrag& e) {
  // A valid stored token is used as it is; otherwise the stored entry is refreshed, or `e` when
  // the store cannot be read.
  auto gespeichert = ablage()->Lesen(schluessel);
  if (gespeichert && gueltig(*gespeichert)) return gespeichert->Zugang;
  auto neu = erneuern(kontext, schluessel, name, gespeichert ? *gespeichert : e);
  if (!neu) return basis::fehlschlag(neu.error());
  return neu->Zugang;
}

std::optional<std::string> Verbinder::zugangNeu(const basis::Kontext& kontext,
                                                const std::string& schluessel,
                                                const std::string& name, const std::string& alt) {
  // Any failure, including a failed refresh, gives nullopt; a stored token equal to `alt` is never
  // returned without a refresh.
  auto e = ablage()->Lesen(schluessel);
  if (!e) return std::nullopt;
  if (gueltig(*e) && e->Zugang != alt) return e->Zugang;
  if (e->Erneuerung.empty()) return std::nullopt;
  auto neu = erneuern(kontext, schluessel, name, *e);
  if (!neu) return std::nullopt;
  return neu->Zugang;
}

// Never starts a login: a missing entry returns the read error, a spent one kVerbindungUngueltig.
// Unlike Token, the refresh here runs under the caller's cancellable context.
basis::Result<std::string> Verbinder::ZugangOhneAnmeldung(const basis::Kontext& kontext,
                                                          const std::string& schluessel,
                                                          const std::string& name) {
  if (auto f = markierFehler(schluessel)) return basis::fehlschlag(*f);
  auto e = ablage()->Lesen(schluessel);
  if (!e) return basis::fehlschlag(e.error());
  auto token = gespeichertNutzen(kontext, schluessel, name, std::move(*e));
  if (!token) return basis::fehlschlag(token.error());
  if (!*token) return basis::fehlschlag(kVerbindungUngueltig());
  return std::move(**token);
}

basis::Result<void> Verbinder::Abmelden(const basis::Kontext& kontext,
                                        const std::string& schluessel, const std::string& name) {
  verwerfen(schluessel, name);
  auto e = ablage()->Lesen(schluessel);
  if (!e) {
    // With no entry nothing is revoked and the missing connection is reported as the error.
    if (e.error().ist(kKeineVerbindung())) return basis::fehlschlag(e.error());
    // An unreadable entry is deleted anyway, and the error carries NichtWiderrufen so callers
    // learn that the server was never told.
    if (auto weg = ablage()->Loeschen(schluessel); !weg) return basis::fehlschlag(weg.error());
    const basis::Error& grund = e.error();
    return basis::fehlschlag(basis::Error::mitWertUndUrsache(
        "Eintrag geloescht, aber nicht widerrufen: " + grund.nachricht(), NichtWiderrufen{grund},
        grund));
  }
  // The refresh token is revoked when there is one, else the access token; the result of the
  // delete is what the caller gets, whatever the revocation did.
  const std::string& token = e->Erneuerung.empty() ? e->Zugang : e->Erneuerung;
  if (!token.empty()) widerrufen(kontext, token);
  return ablage()->Loeschen(schluessel);
}

void Verbinder::widerrufen(const basis::Kontext& kontext, const std::string& token) const {
  // A 10 s limit on top of the caller's context bounds the revocation even when the caller has
  // none.
  auto k = kontext.mitZeitlimit(10s).first;
  std::string form;
  basis::Anfrage a =
      internal::formAnfrage(Anmeldung.basis() + "/v1/oauth/revoke",
                            {{"client_id", std::string(kClientId)}, {"token", token}}, form, false);
  // Best effort: the answer is read (at most 64 KiB) and dropped, whatever it says.
  (void)internal::senden(a, Anmeldung.Zeitlimit, 64u << 10, k);
}

}  // namespace tavik::anmeldung
