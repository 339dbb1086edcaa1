#include "anmeldung/verbinder.h"

#include "anmeldung/internal/hilfen.h"

namespace tavik::anmeldung {
namespace {

// How long before its expiry a token no longer counts as valid: a request sent with it must
// still arrive in time.
constexpr std::chrono::seconds kVorlauf{30};

std::string anzeigename(const std::string& schluessel) {
  if (schluessel == kOhneProjekt) return std::string(kOhneProjektName);
  std::string s = schluessel;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return internal::nameVon(s);
}

}  // namespace

const basis::Error& kMehrereVerbindungen() {
  static const basis::Error e("es gibt mehrere Verbindungen");
  return e;
}

Verbinder::Verbinder(std::shared_ptr<const Ablage> ablage, anmeldung::Anmeldung a)
    : Anmeldung(std::move(a)), ablage_(std::move(ablage)) {}

std::shared_ptr<const Ablage> Verbinder::ablage() const {
  std::lock_guard lock(mu_);
  return ablage_;
}

std::chrono::system_clock::time_point Verbinder::jetzt() const {
  return Jetzt ? Jetzt() : std::chrono::system_clock::now();
}

bool Verbinder::gueltig(const Eintrag& e) const {
  return !e.Zugang.empty() && e.ZugangBis.nach(jetzt() + kVorlauf);
}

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
  auto e = ablage()->Lesen(schluessel);
  if (!e || !gueltig(*e)) return std::nullopt;
  return e->Zugang;
}

void Verbinder::Ungueltig(const std::string& schluessel, const std::string& name) {
  auto e = ablage()->Lesen(schluessel);
  if (!e) return;
  e->ZugangBis = Zeitpunkt{};
  (void)speichern(schluessel, name, *e);
}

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
  for (const auto& k : *schluessel) {
    if (auto v = Verbunden(k, anzeigename(k))) alle.push_back(std::move(*v));
  }
  return alle;
}

std::string Verbinder::Ort() const { return ablage()->Ort(); }

}  // namespace tavik::anmeldung
