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
    auto it = laufend_.find(schluessel);
    if (it == laufend_.end()) return;
    v = std::move(it->second);
    laufend_.erase(it);
  }
  v->verwerfen();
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
  auto start = Anmeldung.beginnen(lk, geraet, name, client, false, [this] { return jetzt(); });
  if (start && !nachfrage && !kontext.beendet()) {
    start->Browser = Anmeldung.oeffnen(start->AdresseVoll);
  }
  if (!start) {
    ab(std::nullopt);
    vorgangAbholen(schluessel, v);
    v->err = start.error();
    v->gestartet.geben();
    v->fertig.geben();
    return basis::fehlschlag(start.error());
  }
  v->start = *start;
  v->geraet = geraet;
  v->gestartet.geben();

  aufgabe([this, v, lk, ab, schluessel, name] {
    auto e = Anmeldung.Abwarten(lk, v->start, [this] { return jetzt(); });
    if (e) {
      std::lock_guard g(mu_);
      abschluss_.insert(v);
    }
    Eintrag ergebnis;
    std::optional<basis::Error> fehler;
    std::string widerruf;
    {
      std::lock_guard g(v->mu);
      if (v->verworfen) {
        fehler = basis::Error(
            "Anmeldung abgebrochen: die Verbindung wurde getrennt. Ruf das Werkzeug erneut auf, "
            "um neu zu verbinden.");
        if (e) widerruf = e->Erneuerung;
      } else if (!e) {
        fehler = e.error();
      } else {
        ergebnis = *e;
        ergebnis.Projekt = name;
        // Stored under the login's lock, so a disconnect either comes before (and the tokens
        // are revoked below) or finds the stored entry and removes it.
        if (auto ok = speichern(schluessel, name, ergebnis); !ok) fehler = ok.error();
      }
    }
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
