#include "anmeldung/ablage.h"

#include <sys/stat.h>

#include <cstdlib>

#include "anmeldung/datei.h"
#include "anmeldung/schluesselbund.h"
#include "basis/leerraum.h"
#include "basis/text.h"
#include "basis/url.h"

namespace tavik::anmeldung {
namespace {

std::string umgebung(const char* name) {
  const char* w = std::getenv(name);
  return w != nullptr ? w : "";
}

bool mitHostVorsatz(std::string_view schluessel) {
  return (schluessel.starts_with("http://") || schluessel.starts_with("https://") ||
          schluessel.starts_with("ungueltig:")) &&
         schluessel.find('#') != std::string_view::npos;
}

}  // namespace

const basis::Error& kKeineVerbindung() {
  static const basis::Error e("keine Verbindung abgelegt");
  return e;
}

basis::Result<Aenderung> Ablage::AusstehendAendern(const std::string& schluessel,
                                                   const AusstehendFn& f) const {
  const std::string k = ausstehendSchluessel(schluessel);
  auto aendern = [&] {
    return Aendern(k, [&](std::optional<Eintrag>& e) {
      std::optional<Ausstehend> a;
      if (e) a = ausstehendAus(*e);
      const bool unbrauchbar = e && !a;
      Aenderung aenderung = f(a, unbrauchbar);
      if (aenderung != Aenderung::Schreiben) return aenderung;
      if (!a) return Aenderung::Lassen;
      auto neu = ausstehendEintrag(*a);
      if (!neu) return Aenderung::Lassen;
      e = std::move(*neu);
      return Aenderung::Schreiben;
    });
  };
  auto ok = aendern();
  // A keychain secret that is no entry fails every read of its key; for a connection the user
  // is told, but a pending login is only worth its code, and a torn one would block every login
  // of the project. It goes, and the decision is taken again.
  if (!ok && ok.error().ist(kEintragBeschaedigt())) {
    if (auto weg = Loeschen(k); !weg) return basis::fehlschlag(weg.error());
    ok = aendern();
  }
  return ok;
}

basis::Result<std::string> KonfigVerzeichnis() {
  std::string xdg = umgebung("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg[0] == '/') return xdg + "/tavik";
  std::string heim = umgebung("HOME");
  if (!heim.empty()) return heim + "/.config/tavik";
  return basis::fehlschlag(basis::Error::mitPrefix(
      "Konfigurationsverzeichnis", basis::Error("weder $XDG_CONFIG_HOME noch $HOME ist gesetzt")));
}

std::shared_ptr<const Ablage> Oeffnen(const std::string& ordner, const std::string& dienst) {
  std::string datei = ordner + "/verbindungen.json";
  // Anything in the file's place counts, also a dangling link or a folder: the user then sees
  // the file store's message about it instead of connections silently moving elsewhere.
  struct stat st {};
  if (::lstat(datei.c_str(), &st) == 0) return std::make_shared<DateiAblage>(datei);
  if (!schluesselbundDenkbar()) return std::make_shared<DateiAblage>(datei);
  return std::make_shared<SchluesselbundOderDatei>(ordner, dienst);
}

std::string BasisNormalisieren(std::string_view adresse, std::string_view standard) {
  std::string_view getrimmt = basis::ohneLeerraumRand(adresse);
  if (getrimmt.empty()) return std::string(standard);
  auto u = basis::urlParsen(getrimmt);
  if (!u || u->hostname().empty()) return "ungueltig:" + std::string(adresse);
  std::string host = basis::kleingeschrieben(u->hostname());
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string port = u->port();
  if ((port == "443" && u->schema == "https") || (port == "80" && u->schema == "http")) {
    port.clear();
  }
  std::string aus = u->schema + "://" + host;
  if (!port.empty()) aus += ":" + port;
  return aus;
}

HostAblage::HostAblage(std::shared_ptr<const Ablage> innen, std::string host, std::string standard)
    : innen_(std::move(innen)), host_(std::move(host)), standardHost_(std::move(standard)) {}

std::string HostAblage::abgebildet(const std::string& schluessel) const {
  if (host_ == standardHost_) return schluessel;
  return host_ + "#" + schluessel;
}

bool HostAblage::eigener(const Eintrag& e) const {
  // An entry written by this host carries `host_` as it is; normalising that again would turn
  // "ungueltig:x" into "ungueltig:ungueltig:x" and lose every connection of such a host.
  return e.Host == host_ || BasisNormalisieren(e.Host, standardHost_) == host_;
}

basis::Result<Eintrag> HostAblage::Lesen(const std::string& schluessel) const {
  auto e = innen_->Lesen(abgebildet(schluessel));
  if (!e) return e;
  if (!eigener(*e)) return basis::fehlschlag(kKeineVerbindung());
  return e;
}

basis::Result<void> HostAblage::Schreiben(const std::string& schluessel, const Eintrag& e) const {
  Eintrag mitHost = e;
  mitHost.Host = host_;
  return innen_->Schreiben(abgebildet(schluessel), mitHost);
}

basis::Result<void> HostAblage::Loeschen(const std::string& schluessel) const {
  return innen_->Loeschen(abgebildet(schluessel));
}

basis::Result<Aenderung> HostAblage::Aendern(const std::string& schluessel,
                                             const AenderungFn& f) const {
  return innen_->Aendern(abgebildet(schluessel), [&](std::optional<Eintrag>& e) {
    const bool fremd = e && !eigener(*e);
    std::optional<Eintrag> gesehen = fremd ? std::nullopt : e;
    Aenderung a = f(gesehen);
    if (a == Aenderung::Schreiben) {
      if (!gesehen) return Aenderung::Lassen;
      gesehen->Host = host_;
      e = std::move(gesehen);
    }
    if (a == Aenderung::Loeschen && fremd) return Aenderung::Lassen;
    return a;
  });
}

basis::Result<Aenderung> HostAblage::AusstehendAendern(const std::string& schluessel,
                                                       const AusstehendFn& f) const {
  return innen_->AusstehendAendern(abgebildet(schluessel), f);
}

basis::Result<std::vector<std::string>> HostAblage::Schluessel() const {
  auto alle = innen_->Schluessel();
  if (!alle) return alle;
  const std::string vorsatz = host_ + "#";
  const bool standard = host_ == standardHost_;
  std::vector<std::string> eigene;
  for (const std::string& k : *alle) {
    std::string schluessel;
    // The prefix is compared as a whole rather than cut at the first "#": an address that does
    // not parse keeps its own "#" in "ungueltig:…", and its keys must still be found.
    if (k.starts_with(vorsatz)) {
      schluessel = k.substr(vorsatz.size());
    } else if (!mitHostVorsatz(k) && standard) {
      schluessel = k;
    } else {
      continue;
    }
    auto e = Lesen(schluessel);
    if (!e && e.error().ist(kKeineVerbindung())) continue;
    eigene.push_back(std::move(schluessel));
  }
  return eigene;
}

std::shared_ptr<const Ablage> HostAblage::Ausweichen() const {
  auto ausweich = innen_->Ausweichen();
  if (!ausweich) return nullptr;
  return std::make_shared<HostAblage>(std::move(ausweich), host_, standardHost_);
}

}  // namespace tavik::anmeldung
