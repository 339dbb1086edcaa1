#include "anmeldung/schluesselbund.h"

#include <sys/stat.h>

#include <algorithm>

#include "anmeldung/datei.h"
#include "anmeldung/internal/geheimdienst.h"
#include "anmeldung/internal/hilfen.h"
#include "anmeldung/internal/schluesselform.h"

namespace tavik::anmeldung {
namespace {

// The key list as a sorted vector of stored forms (internal/schluesselform.h); the same reading
// rules as the connections file.
basis::Result<std::vector<std::string>> listeLesen(const std::string& pfad) {
  auto text = jsonDateiText(pfad);
  if (!text) return basis::fehlschlag(text.error());
  std::vector<std::string> formen;
  if (!*text) return formen;
  auto glieder = internal::glieder(**text, '[');
  if (!glieder) {
    auto wert = basis::jsonLesen(**text);
    if (wert && wert->is_null()) return formen;
    return basis::fehlschlag(beschaedigt(pfad));
  }
  for (const auto& g : *glieder) {
    // A null element reads as an empty text, as the list's original readers had it.
    if (g.wert == "null") {
      formen.emplace_back();
    } else if (!g.wert.starts_with('"')) {
      return basis::fehlschlag(beschaedigt(pfad));
    } else {
      formen.push_back(internal::speicherformAusJson(g.wert));
    }
  }
  std::sort(formen.begin(), formen.end());
  return formen;
}

std::string listeText(const std::vector<std::string>& formen) {
  if (formen.empty()) return "[]";
  std::string aus = "[";
  for (size_t i = 0; i < formen.size(); ++i) {
    aus += i == 0 ? "\n  " : ",\n  ";
    aus += internal::speicherformJson(formen[i]);
  }
  return aus + "\n]";
}

}  // namespace

const basis::Error& kEintragBeschaedigt() {
  static const basis::Error e("Schluesselbund: Eintrag ist beschaedigt");
  return e;
}

basis::Result<Eintrag> Schluesselbund::Lesen(const std::string& schluessel) const {
  // Every secret this program stores is named in the list before the change ends, so a key the
  // list does not name needs no keychain: a start for a project without connection then never
  // opens it. An unreadable list leaves the answer to the keychain.
  if (auto liste = listeLesen(liste_);
      liste &&
      !std::binary_search(liste->begin(), liste->end(), internal::speicherform(schluessel))) {
    return basis::fehlschlag(kKeineVerbindung());
  }
  auto geheimnis = internal::geheimnisLesen(dienst_, internal::geheimnisname(schluessel));
  if (!geheimnis) {
    return basis::fehlschlag(basis::Error::mitPrefix("Schluesselbund lesen", geheimnis.error()));
  }
  if (!*geheimnis) return basis::fehlschlag(kKeineVerbindung());
  auto wert = basis::jsonLesen(**geheimnis);
  if (!wert) return basis::fehlschlag(kEintragBeschaedigt());
  auto e = eintragAus(*wert);
  if (!e) return basis::fehlschlag(kEintragBeschaedigt());
  return e;
}

basis::Result<void> Schluesselbund::Schreiben(const std::string& schluessel,
                                              const Eintrag& e) const {
  auto sperre = Dateisperre::nehmen(liste_);
  if (!sperre) return basis::fehlschlag(sperre.error());
  return ablegen(*sperre, schluessel, e);
}

basis::Result<void> Schluesselbund::Loeschen(const std::string& schluessel) const {
  auto sperre = Dateisperre::nehmen(liste_);
  if (!sperre) return basis::fehlschlag(sperre.error());
  return entfernen(*sperre, schluessel);
}

basis::Result<Aenderung> Schluesselbund::Aendern(const std::string& schluessel,
                                                 const AenderungFn& f) const {
  // The list's lock serialises the secrets too: every change of a secret by this program holds
  // it, so nobody stores between this read and this write.
  auto sperre = Dateisperre::nehmen(liste_);
  if (!sperre) return basis::fehlschlag(sperre.error());
  std::optional<Eintrag> e;
  if (auto gelesen = Lesen(schluessel); gelesen) {
    e = std::move(*gelesen);
  } else if (!gelesen.error().ist(kKeineVerbindung())) {
    return basis::fehlschlag(gelesen.error());
  }
  const bool da = e.has_value();
  Aenderung a = f(e);
  if (a == Aenderung::Schreiben && e) {
    if (auto ok = ablegen(*sperre, schluessel, *e); !ok) return basis::fehlschlag(ok.error());
    return a;
  }
  if (a == Aenderung::Loeschen && da) {
    if (auto ok = entfernen(*sperre, schluessel); !ok) return basis::fehlschlag(ok.error());
    return a;
  }
  return Aenderung::Lassen;
}

basis::Result<void> Schluesselbund::ablegen(const Dateisperre& sperre,
                                            const std::string& schluessel, const Eintrag& e) const {
  auto text = eintragKompakt(e);
  if (!text) return basis::fehlschlag("Schluesselbund: Eintrag nicht darstellbar");
  // The list names the key before its secret is there: readers answer from the list without a
  // lock, so the other order would let one of them miss a connection that has just been stored.
  auto liste = listeLesen(liste_);
  if (!liste) return basis::fehlschlag(liste.error());
  const bool neu =
      !std::binary_search(liste->begin(), liste->end(), internal::speicherform(schluessel));
  if (neu) {
    if (auto ok = listeAendern(sperre, schluessel, true); !ok) return ok;
  }
  if (auto ok = internal::geheimnisSchreiben(dienst_, internal::geheimnisname(schluessel), *text);
      !ok) {
    // A key without its secret reads as no connection; taking it out again keeps the list true.
    if (neu) (void)listeAendern(sperre, schluessel, false);
    return basis::fehlschlag(basis::Error::mitPrefix("Schluesselbund schreiben", ok.error()));
  }
  return {};
}

basis::Result<void> Schluesselbund::entfernen(const Dateisperre& sperre,
                                              const std::string& schluessel) const {
  if (auto ok = internal::geheimnisLoeschen(dienst_, internal::geheimnisname(schluessel)); !ok) {
    return basis::fehlschlag(basis::Error::mitPrefix("Schluesselbund loeschen", ok.error()));
  }
  auto liste = listeLesen(liste_);
  if (!liste) return basis::fehlschlag(liste.error());
  if (!std::binary_search(liste->begin(), liste->end(), internal::speicherform(schluessel))) {
    return {};
  }
  return listeAendern(sperre, schluessel, false);
}

basis::Result<void> Schluesselbund::listeAendern(const Dateisperre& sperre,
                                                 const std::string& schluessel, bool hinein) const {
  return jsonErsetzen(sperre, [&]() -> basis::Result<std::string> {
    auto liste = listeLesen(liste_);
    if (!liste) return basis::fehlschlag(liste.error());
    const std::string form = internal::speicherform(schluessel);
    auto stelle = std::lower_bound(liste->begin(), liste->end(), form);
    bool da = stelle != liste->end() && *stelle == form;
    if (hinein && !da) liste->insert(stelle, form);
    if (!hinein && da) liste->erase(stelle);
    return listeText(*liste);
  });
}

basis::Result<std::vector<std::string>> Schluesselbund::Schluessel() const {
  auto formen = listeLesen(liste_);
  if (!formen) return formen;
  std::vector<std::string> schluessel;
  for (const auto& form : *formen) {
    if (auto k = internal::schluesselAus(form)) schluessel.push_back(std::move(*k));
  }
  std::sort(schluessel.begin(), schluessel.end());
  return schluessel;
}

std::shared_ptr<const Ablage> Schluesselbund::Ausweichen() const {
  return std::make_shared<DateiAblage>(internal::ordnerVon(liste_) + "/verbindungen.json");
}

bool schluesselbundDenkbar() { return internal::sitzungsbusDenkbar(); }

const Ablage& SchluesselbundOderDatei::gewaehlt() const {
  std::call_once(einmal_, [this] {
    if (schluesselbundErreichbar(dienst_)) {
      gewaehlt_ = std::make_shared<Schluesselbund>(ordner_ + "/projekte.json", dienst_);
    } else {
      gewaehlt_ = std::make_shared<DateiAblage>(ordner_ + "/verbindungen.json");
    }
  });
  return *gewaehlt_;
}

bool SchluesselbundOderDatei::ohneVerbindung(const std::string* schluessel) const {
  auto liste = listeLesen(ordner_ + "/projekte.json");
  if (!liste) return false;
  const bool genannt =
      schluessel == nullptr
          ? !liste->empty()
          : std::binary_search(liste->begin(), liste->end(), internal::speicherform(*schluessel));
  if (genannt) return false;
  // The file store would read a connections file that appeared since the start.
  struct stat st {};
  return ::lstat((ordner_ + "/verbindungen.json").c_str(), &st) != 0;
}

basis::Result<Eintrag> SchluesselbundOderDatei::Lesen(const std::string& schluessel) const {
  if (ohneVerbindung(&schluessel)) return basis::fehlschlag(kKeineVerbindung());
  return gewaehlt().Lesen(schluessel);
}

basis::Result<void> SchluesselbundOderDatei::Schreiben(const std::string& schluessel,
                                                       const Eintrag& e) const {
  return gewaehlt().Schreiben(schluessel, e);
}

basis::Result<void> SchluesselbundOderDatei::Loeschen(const std::string& schluessel) const {
  return gewaehlt().Loeschen(schluessel);
}

basis::Result<Aenderung> SchluesselbundOderDatei::Aendern(const std::string& schluessel,
                                                          const AenderungFn& f) const {
  return gewaehlt().Aendern(schluessel, f);
}

basis::Result<std::vector<std::string>> SchluesselbundOderDatei::Schluessel() const {
  if (ohneVerbindung(nullptr)) return std::vector<std::string>{};
  return gewaehlt().Schluessel();
}

std::string SchluesselbundOderDatei::Ort() const { return gewaehlt().Ort(); }

std::shared_ptr<const Ablage> SchluesselbundOderDatei::Ausweichen() const {
  return gewaehlt().Ausweichen();
}

bool schluesselbundErreichbar(const std::string&) {
  // Opening the session answers what reading a "__probe" secret would: whether the service is
  // there. The session is needed by the first read anyway, and the two searches of a read that
  // finds nothing would only add to every start.
  return internal::geheimdienstErreichbar();
}

}  // namespace tavik::anmeldung
