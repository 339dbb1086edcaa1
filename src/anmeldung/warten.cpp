// The device login in the connector: starting or joining a login, its background task, the wait
// inside a tool call with heartbeats and the dialog, discarding, and the finish at exit. The
// waiting core (`vorbereiten`, `abwarten`) is shared with the extension of rights.
#include <fmt/format.h>

#include "anmeldung/internal/vorgang.h"
#include "anmeldung/projekt.h"

namespace tavik::anmeldung {
namespace {

using namespace std::chrono_literals;
using Clock = basis::Uhr;

// The login's own lifetime, independent of the calls that wait for it.
constexpr auto kLebensdauer = 600s;
// A stored login with less time left is not joined: the user could hardly confirm it in time.
constexpr auto kMindestrest = 15s;
// How long a process whose stored login another process has ended looks for the connection the
// other one stores right after.
constexpr int kNachsehen = 5;

const std::string kAnderswoBeendet =
    "Anmeldung beendet: ein anderer Prozess von tavik-mcp hat sie abgeschlossen oder verworfen, "
    "und gespeichert ist keine Verbindung. Ruf das Werkzeug erneut auf, um neu zu verbinden.";

const std::string kDialogOffen = "Bestätige den Dialog von Tavik.";

std::string zeileOhneBrowser(const Start& s) {
  return "Öffne " + s.Adresse + ", gib " + s.Nutzercode + " ein und danach die Nummer " +
         s.Abgleich + ".";
}

std::string zeileMitBrowser(const Start& s) {
  return "Ich habe deinen Browser geöffnet, um Tavik mit diesem Agenten zu verbinden. "
         "Abgleichnummer: " +
         s.Abgleich + ". Falls sich nichts geöffnet hat: " + s.AdresseVoll;
}

std::string anmeldeNachfrage(const std::string& geraet, const std::string& abgleich) {
  std::string name = sauber(geraet, 80);
  std::string wer = name.empty() ? "diesem Agenten" : "diesem Agenten («" + name + "»)";
  return "Tavik mit " + wer + " verbinden: Öffne die Seite und tippe dort die Nummer " + abgleich +
         " ab.";
}

std::string seiteBestaetigt(const std::string& abgleich) {
  return "Tippe im Browser die Nummer " + abgleich + " ab.";
}

std::string seiteFrueher(const std::string& abgleich, const std::string& adresseVoll) {
  return seiteBestaetigt(abgleich) + " Falls die Seite zu ist: " + adresseVoll;
}

}  // namespace

bool Verbinder::Laeuft(const std::string& schluessel, const std::string&) const {
  std::lock_guard g(mu_);
  return laufend_.count(schluessel) > 0;
}

void Verbinder::verwerfen(const std::string& schluessel, const std::string&) {
  std::shared_ptr<Vorgang> v;
  {
    std::lock_guard g(mu_);
    if (auto it = laufend_.find(schluessel); it != laufend_.end()) {
      v = std::move(it->second);
      laufend_.erase(it);
    }
  }
  if (v) v->verwerfen();
  // Also a login another process asked for: confirmed later, it would connect the project
  // again. Processes polling it find it gone and stop.
  (void)ablage()->AusstehendAendern(schluessel, [](std::optional<Ausstehend>& a, bool unbrauchbar) {
    return a || unbrauchbar ? Aenderung::Loeschen : Aenderung::Lassen;
  });
}

void Verbinder::ausstehendEntfernen(const std::string& schluessel, const std::string& code) {
  (void)ablage()->AusstehendAendern(schluessel, [&](std::optional<Ausstehend>& a, bool) {
    return a && a->start.Geraetecode == code ? Aenderung::Loeschen : Aenderung::Lassen;
  });
}

std::optional<Eintrag> Verbinder::anderswoGespeichert(const basis::Kontext& kontext,
                                                      const std::string& schluessel, int versuche) {
  for (int versuch = 0; versuch < versuche; ++versuch) {
    if (versuch > 0 && !kontext.schlafe(1s)) return std::nullopt;
    auto e = ablage()->Lesen(schluessel);
    if (e && gueltig(*e)) return *e;
  }
  return std::nullopt;
}

void Verbinder::vorgangAbholen(const std::string& schluessel, const std::shared_ptr<Vorgang>& v) {
  std::lock_guard g(mu_);
  auto it = laufend_.find(schluessel);
  if (it != laufend_.end() && it->second == v) laufend_.erase(it);
}

void Verbinder::Abschliessen(std::chrono::milliseconds laengstens) {
  std::vector<basis::Kontext> fertig;
  {
    std::lock_guard g(mu_);
    for (const auto& v : abschluss_) fertig.push_back(v->fertig.kontext());
  }
  if (fertig.empty()) return;
  const auto bis = Clock::now() + laengstens;
  for (const auto& f : fertig) {
    auto rest = bis - Clock::now();
    if (rest <= Clock::duration::zero() || f.schlafe(rest)) return;
  }
}

basis::Result<Verbinder::Zugang> Verbinder::anmelden(
    const basis::Kontext& kontext, const std::string& schluessel, const std::string& name,
    const std::string& geraet, const std::string& client, std::chrono::milliseconds wartezeit,
    const LebenszeichenFn& lebenszeichen, const NachfrageFn& nachfrage) {
  auto v = std::make_shared<Vorgang>();
  std::shared_ptr<Vorgang> da;
  {
    std::lock_guard g(mu_);
    if (auto it = laufend_.find(schluessel); it != laufend_.end()) {
      da = it->second;
    } else {
      laufend_[schluessel] = v;
    }
  }
  if (da) return warten(kontext, schluessel, name, da, wartezeit, lebenszeichen, nachfrage);
  // The login outlives the call that started it; only the connector's end stops it early.
  auto [lk, ab] = ende_.mitZeitlimit(kLebensdauer);
  {
    std::lock_guard g(v->mu);
    v->ab = ab;
  }
  const Uhrzeit uhr = [this] { return jetzt(); };
  const std::string basisAdresse = Anmeldung.basis();
  std::optional<basis::Result<Start>> start;
  std::string geraetGemeinsam = geraet;
  // `gemeinsam`: the login is kept in the store, where other processes join it; `beigetreten`:
  // another process asked for it.
  bool gemeinsam = false, beigetreten = false;
  // The store's lock is held from reading to writing, across the device request: of two
  // processes that need a login for the project at once, the second joins the first's.
  auto gelesen =
      ablage()->AusstehendAendern(schluessel, [&](std::optional<Ausstehend>& a, bool unbrauchbar) {
        if (a && a->start.GiltBis > jetzt() + kMindestrest) {
          if (a->basis == basisAdresse && a->projekt == schluessel) {
            start = a->start;
            geraetGemeinsam = a->geraet;
            gemeinsam = beigetreten = true;
            return Aenderung::Lassen;
          }
          // Asked for at another address or for another project: not ours to end. This login
          // then runs in this process only.
          start = Anmeldung.beginnen(lk, geraet, name, client, false, uhr);
          return Aenderung::Lassen;
        }
        start = Anmeldung.beginnen(lk, geraet, name, client, false, uhr);
        if (!*start) return a || unbrauchbar ? Aenderung::Loeschen : Aenderung::Lassen;
        a = Ausstehend{
            .start = **start, .geraet = geraet, .basis = basisAdresse, .projekt = schluessel};
        return Aenderung::Schreiben;
      });
  // Unreadable, the store starts nothing, as with connections; a login that could not be stored
  // runs in this process only.
  if (!gelesen && !start) start = basis::Result<Start>(basis::fehlschlag(gelesen.error()));
  gemeinsam = beigetreten || (gelesen && *gelesen == Aenderung::Schreiben);
  if (*start && !beigetreten && !nachfrage && !kontext.beendet()) {
    (*start)->Browser = Anmeldung.oeffnen((*start)->AdresseVoll);
  }
  if (!*start) {
    ab(std::nullopt);
    vorgangAbholen(schluessel, v);
    v->err = start->error();
    v->gestartet.geben();
    v->fertig.geben();
    return basis::fehlschlag(start->error());
  }
  v->start = **start;
  v->geraet = geraetGemeinsam;
  v->gemeinsam = gemeinsam;
  if (beigetreten) {
    // The process that asked for the code has shown it; this call waits for the confirmation.
    std::lock_guard g(mu_);
    v->nz.gesagt = true;
  }
  v->gestartet.geben();

  aufgabe([this, v, lk, ab, schluessel, name, gemeinsam] {
    const std::string code = v->start.Geraetecode;
    // The connection was stored by the process that redeemed the code.
    bool anderswo = false;
    Rundenhuelle huelle;
    if (gemeinsam) {
      huelle = [&](const Abfrage& abfrage) -> std::optional<Abfrageergebnis> {
        std::optional<Abfrageergebnis> runde;
        bool weg = false, gefragt = false;
        // Each poll under the store's lock: the code is redeemed by one process, and the login
        // leaves the store in the same hold of the lock, so no other process polls a spent code.
        auto ok = ablage()->AusstehendAendern(schluessel, [&](std::optional<Ausstehend>& a, bool) {
          if (!a || a->start.Geraetecode != code) {
            weg = true;
            return Aenderung::Lassen;
          }
          gefragt = true;
          runde = abfrage();
          return runde && runde->endgueltig ? Aenderung::Loeschen : Aenderung::Lassen;
        });
        if (!ok && !gefragt) return abfrage();
        if (!weg) return runde;
        // Another process has ended the login: it stored the connection, or the server knows
        // how the login ended.
        auto gespeichert = [&](int versuche) -> std::optional<Abfrageergebnis> {
          auto e = anderswoGespeichert(lk, schluessel, versuche);
          if (!e) return std::nullopt;
          anderswo = true;
          return Abfrageergebnis{std::move(*e)};
        };
        if (auto e = gespeichert(1)) return e;
        auto selbst = abfrage();
        // Still open at the server: the other process discarded it.
        if (!selbst) return Abfrageergebnis{basis::fehlschlag(kAnderswoBeendet)};
        if (selbst->ergebnis || selbst->ergebnis.error().ist(kNichtBestaetigt()) ||
            selbst->ergebnis.error().ist(kAbgelaufen())) {
          return selbst;
        }
        // Spent: the process that redeemed it is storing the connection.
        if (auto e = gespeichert(kNachsehen)) return e;
        return Abfrageergebnis{basis::fehlschlag(kAnderswoBeendet)};
      };
    }
    auto ende = Anmeldung.AbwartenMit(
        lk, v->start, [this] { return jetzt(); }, huelle);
    auto& e = ende.ergebnis;
    if (e) {
      std::lock_guard g(mu_);
      abschluss_.insert(v);
    }
    Eintrag ergebnis;
    std::optional<basis::Error> fehler;
    std::string widerruf;
    bool verworfen = false;
    {
      std::lock_guard g(v->mu);
      verworfen = v->verworfen;
      if (v->verworfen) {
        fehler = basis::Error(
            "Anmeldung abgebrochen: die Verbindung wurde getrennt. Ruf das Werkzeug erneut auf, "
            "um neu zu verbinden.");
        // Tokens another process stored are that process's connection, not ours to revoke.
        if (e && !anderswo) widerruf = e->Erneuerung;
      } else if (!e) {
        fehler = e.error();
      } else {
        ergebnis = *e;
        ergebnis.Projekt = name;
        // Stored under the login's lock, so a disconnect either comes before (and the tokens
        // are revoked below) or finds the stored entry and removes it.
        if (!anderswo) {
          if (auto ok = speichern(schluessel, name, ergebnis); !ok) fehler = ok.error();
        }
      }
    }
    // A stored login this process merely stops polling (at its end, or without an answer) stays
    // for the next process; one that has ended goes.
    if (gemeinsam && (ende.endgueltig || verworfen)) ausstehendEntfernen(schluessel, code);
    if (!widerruf.empty()) widerrufen(basis::Kontext(), widerruf);
    v->eintrag = std::move(ergebnis);
    v->err = std::move(fehler);
    v->fertig.geben();
    {
      std::lock_guard g(mu_);
      abschluss_.erase(v);
    }
    ab(std::nullopt);
  });
  return warten(kontext, schluessel, name, v, wartezeit, lebenszeichen, nachfrage);
}

basis::Result<Verbinder::Zugang> Verbinder::warten(
    const basis::Kontext& kontext, const std::string& schluessel, const std::string& name,
    const std::shared_ptr<Vorgang>& v, std::chrono::milliseconds wartezeit,
    const LebenszeichenFn& lebenszeichen, const NachfrageFn& nachfrage) {
  if (!internal::warteAuf(v->gestartet, kontext)) return basis::fehlschlag(*kontext.fehler());
  const Start& s = v->start;
  if (kontext.beendet() && !v->fertig.gegeben()) {
    return basis::fehlschlag(
        wartenAbgebrochen(s.Browser ? zeileMitBrowser(s) : zeileOhneBrowser(s), *kontext.fehler()));
  }
  if (s.Geraetecode.empty()) {
    internal::warteAuf(v->fertig, basis::Kontext());
    return basis::fehlschlag(*v->err);
  }
  Warterahmen r;
  r.fertig = &v->fertig;
  r.zeile = s.Browser ? zeileMitBrowser(s) : zeileOhneBrowser(s);
  r.zeileBrowser = zeileMitBrowser(s);
  r.adresseVoll = s.AdresseVoll;
  r.abgleich = s.Abgleich;
  r.abbruch = abgebrochen("Anmeldung");
  r.verwerfen = [this, schluessel, v] {
    vorgangAbholen(schluessel, v);
    v->verwerfen();
    // Before the call ends: the next call, of this process or another, must not join it.
    if (v->gemeinsam) ausstehendEntfernen(schluessel, v->start.Geraetecode);
  };
  vorbereiten(r, v->nz, s.Browser, static_cast<bool>(nachfrage),
              anmeldeNachfrage(v->geraet, s.Abgleich));
  if (auto w = abwarten(kontext, wartezeit, lebenszeichen, nachfrage, r); !w) {
    return basis::fehlschlag(w.error());
  }
  vorgangAbholen(schluessel, v);
  if (v->err) return basis::fehlschlag(*v->err);
  if (gueltig(v->eintrag)) return Zugang{v->eintrag.Zugang, v->eintrag};
  auto token = frisch(kontext.ohneAbbruch(), schluessel, name, v->eintrag);
  if (!token) return basis::fehlschlag(token.error());
  return Zugang{*token, v->eintrag};
}

void Verbinder::seiteOffen(Nachfragezustand& nz, bool selbst) {
  std::lock_guard g(mu_);
  nz.seite = true;
  if (selbst) nz.selbst = true;
}

void Verbinder::vorbereiten(Warterahmen& r, Nachfragezustand& nz, bool browser, bool nachfrage,
                            std::string dialog) {
  bool zeigen = false, oeffnen = false, seiteVorher = false, selbstVorher = false,
       offenVorher = false, gesagtVorher = false;
  {
    std::lock_guard g(mu_);
    seiteVorher = nz.seite;
    selbstVorher = nz.selbst;
    offenVorher = nz.offen;
    gesagtVorher = nz.gesagt;
    nz.gesagt = true;
    if (nachfrage && !nz.offen && !nz.seite && !browser) {
      zeigen = true;
      nz.offen = true;
    } else if (!nachfrage && !browser && !nz.seite) {
      oeffnen = true;
      nz.seite = true;
    }
  }
  r.nz = &nz;
  if (zeigen) {
    r.dialog = std::move(dialog);
    r.dialogZeigen = true;
  } else if (oeffnen) {
    bool offen = Anmeldung.oeffnen(r.adresseVoll);
    std::lock_guard g(mu_);
    if (offen) {
      r.zeile = r.zeileBrowser;
      nz.selbst = true;
    } else {
      nz.seite = false;
      r.ungesehen = !gesagtVorher;
    }
  } else if (seiteVorher) {
    r.lebenszeichen = seiteFrueher(r.abgleich, r.adresseVoll);
    if (selbstVorher) r.zeile = r.zeileBrowser;
  } else if (offenVorher) {
    r.lebenszeichen = kDialogOffen;
  }
}

basis::Result<void> Verbinder::abwarten(const basis::Kontext& kontext,
                                        std::chrono::milliseconds wartezeit,
                                        const LebenszeichenFn& lebenszeichen,
                                        const NachfrageFn& nachfrage, Warterahmen& r) {
  auto dialogEnde = [&] {
    if (!r.dialogZeigen) return;
    std::lock_guard g(mu_);
    r.nz->offen = false;
  };
  if (r.fertig->gegeben()) {
    dialogEnde();
    return {};
  }
  // Waiting in silence would only delay the address and code the user needs to confirm; the
  // next call joins and waits, since by then the user has them.
  if (r.ungesehen && !lebenszeichen) return basis::fehlschlag(wartet(r.zeile));
  std::string text = r.lebenszeichen.value_or(r.zeile);
  std::shared_ptr<basis::Slot<std::string>> antworten;
  NachfrageEnde ende;
  if (r.dialog && nachfrage) {
    std::tie(antworten, ende) = nachfrage(r.adresseVoll, *r.dialog);
    text = kDialogOffen;
  }
  bool erledigt = false;
  // Runs on every way out: the dialog learns whether the user finished, and its mark is cleared.
  struct Aufraeumen {
    std::function<void()> f;
    ~Aufraeumen() { f(); }
  } aufraeumen{[&] {
    if (ende) ende(erledigt);
    dialogEnde();
  }};

  const auto beginn = Clock::now();
  const auto schluss = beginn + wartezeit;
  const auto schritt = takt();
  const int64_t gesamt = std::chrono::duration_cast<std::chrono::seconds>(wartezeit).count();
  auto melden = [&](const std::string& t) {
    if (!lebenszeichen) return;
    auto vergangen =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - beginn).count();
    lebenszeichen(std::max<int64_t>(vergangen, 0), gesamt, t);
  };
  melden(text);

  // One Kontext that ends when the call is cancelled or the login (or extension) ends.
  internal::Verknuepft wach(kontext, *r.fertig);
  auto naechsterTakt = beginn + schritt;
  for (;;) {
    auto bis = std::min(naechsterTakt, schluss);
    bool weiter = true;
    if (antworten) {
      auto a = antworten->nehmen(wach.kontext(), bis);
      if (a.grund == basis::Slot<std::string>::Grund::Wert ||
          a.grund == basis::Slot<std::string>::Grund::Geschlossen) {
        std::string urteil = a.wert.value_or("ende");
        if (urteil == "accept") {
          seiteOffen(*r.nz, false);
          text = seiteBestaetigt(r.abgleich);
          melden(text);
          antworten.reset();
        } else if (urteil == "decline" || urteil == "cancel") {
          r.verwerfen();
          return basis::fehlschlag(r.abbruch);
        } else if (urteil == "ende") {
          return basis::fehlschlag(wartet(r.zeile));
        } else {
          // An answer that says nothing usable: the dialog is given up and the program opens
          // the page itself, as a client without dialogs would have it.
          if (ende) ende(false);
          ende = nullptr;
          antworten.reset();
          if (Anmeldung.oeffnen(r.adresseVoll)) {
            seiteOffen(*r.nz, true);
            r.zeile = r.zeileBrowser;
          }
          text = r.zeile;
          melden(text);
        }
        continue;
      }
      weiter = a.grund == basis::Slot<std::string>::Grund::Zeitablauf;
    } else {
      weiter = wach.kontext().schlafe(bis - Clock::now());
    }
    if (r.fertig->gegeben()) {
      erledigt = true;
      return {};
    }
    if (kontext.beendet()) return basis::fehlschlag(wartenAbgebrochen(r.zeile, *kontext.fehler()));
    if (!weiter) continue;
    auto jetzt = Clock::now();
    if (jetzt >= schluss) return basis::fehlschlag(wartet(r.zeile));
    if (jetzt >= naechsterTakt) {
      melden(text);
      while (naechsterTakt <= jetzt) naechsterTakt += schritt;
    }
  }
}

}  // namespace tavik::anmeldung
