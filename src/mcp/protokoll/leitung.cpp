#include "mcp/protokoll/leitung.h"

#include <vector>

#include "mcp/protokoll/zustandslos.h"

namespace tavik::mcp {

using basis::Error;
using basis::fehlschlag;
using basis::Result;

const Error& kClientAbbruch() {
  static const Error e("der Client hat den Aufruf abgebrochen");
  return e;
}

const Error& kEingabeEnde() {
  static const Error e("die Eingabe ist zu Ende");
  return e;
}

bool Schlange::rein(Eingang e) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    platz_.wait(lock, [&] { return e_.size() < max_ || aufgegeben_; });
    if (aufgegeben_) return false;
    e_.push_back(std::move(e));
  }
  da_.notify_one();
  return true;
}

std::optional<Eingang> Schlange::raus() {
  std::optional<Eingang> e;
  {
    std::unique_lock<std::mutex> lock(mu_);
    da_.wait(lock, [&] { return !e_.empty() || ende_; });
    if (e_.empty()) return std::nullopt;
    e = std::move(e_.front());
    e_.pop_front();
  }
  platz_.notify_one();
  return e;
}

void Schlange::schliessen(std::optional<Error> err) {
  {
    std::lock_guard<std::mutex> g(mu_);
    ende_ = true;
    err_ = std::move(err);
  }
  da_.notify_all();
}

void Schlange::aufgeben() {
  {
    std::lock_guard<std::mutex> g(mu_);
    aufgegeben_ = true;
  }
  platz_.notify_all();
}

std::optional<Error> Schlange::fehler() {
  std::lock_guard<std::mutex> g(mu_);
  return err_;
}

std::string kennungSchluessel(const RohJSON& id) { return id.kompakt(); }

bool abgebrochen(const basis::Kontext& k) {
  auto u = k.ursache();
  return u && u->ist(kClientAbbruch());
}

Result<void> Leitung::encodeText(std::string_view zeile) {
  std::string text;
  text.reserve(zeile.size() + 1);
  text.append(zeile).push_back('\n');
  std::lock_guard<std::mutex> g(mu_);
  return aus_.schreiben(text);
}

Result<void> Leitung::encode(const Rahmen& r) { return encodeText(rahmenText(r)); }

Result<Leitung::Anfrage> Leitung::anfragen(std::string_view methode, const Json& params) {
  Anfrage a;
  {
    std::lock_guard<std::mutex> g(om_);
    if (zu_) return fehlschlag(kEingabeEnde());
    a.id = "tavik-" + std::to_string(++zaehle_);
    a.antwort = std::make_shared<basis::Slot<Rahmen>>();
    offen_[a.id] = a.antwort;
  }
  Rahmen r;
  r.id = RohJSON::von(Json(a.id));
  r.method = std::string(methode);
  r.params = RohJSON::von(params);
  if (auto w = encode(r); !w) {
    vergessen(a.id);
    return fehlschlag(w.error());
  }
  return a;
}

void Leitung::zustellen(const Rahmen& r) {
  auto w = r.id.wert();
  if (!w || !w->is_string()) return;
  std::shared_ptr<basis::Slot<Rahmen>> ziel;
  {
    std::lock_guard<std::mutex> g(om_);
    auto it = offen_.find(w->get<std::string>());
    if (it == offen_.end()) return;
    ziel = std::move(it->second);
    offen_.erase(it);
  }
  ziel->legen(r);
}

bool Leitung::vergessen(const std::string& id) {
  std::lock_guard<std::mutex> g(om_);
  return offen_.erase(id) > 0;
}

void Leitung::schliessen() {
  std::map<std::string, basis::Abbrecher> laufend;
  {
    std::lock_guard<std::mutex> g(om_);
    zu_ = true;
    for (auto& [id, slot] : offen_) slot->schliessen();
    offen_.clear();
    laufend.swap(aufrufe_);
  }
  for (auto& [schluessel, ab] : laufend) ab(kEingabeEnde());
}

void Leitung::aufrufMerken(const RohJSON& id, basis::Abbrecher ab) {
  {
    std::lock_guard<std::mutex> g(om_);
    if (!zu_) {
      aufrufe_[kennungSchluessel(id)] = std::move(ab);
      return;
    }
  }
  ab(kEingabeEnde());
}

void Leitung::aufrufAbbrechen(const RohJSON& id) {
  basis::Abbrecher ab;
  {
    std::lock_guard<std::mutex> g(om_);
    auto it = aufrufe_.find(kennungSchluessel(id));
    if (it == aufrufe_.end()) return;
    ab = it->second;
  }
  ab(kClientAbbruch());
}

void Leitung::aufrufVergessen(const RohJSON& id) {
  std::lock_guard<std::mutex> g(om_);
  aufrufe_.erase(kennungSchluessel(id));
}

namespace {

bool nurLeerraum(std::string_view z) {
  for (char c : z)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') return false;
  return true;
}

// Classifies one read frame; false when the queue was given up and reading must stop.
bool rahmenEinordnen(Rahmen r, Leitung& leitung, Schlange& schlange) {
  if (r.method.empty() && !r.id.leer()) {
    leitung.zustellen(r);
    return true;
  }
  if (r.method == "notifications/cancelled" && r.id.leer()) {
    auto felder = basis::objektFelder(r.params.text());
    if (!felder) return true;
    RohJSON kennung;
    for (const auto& [schluessel, roh] : *felder) {
      std::string klein = schluessel;
      for (char& c : klein)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (klein == "requestid") kennung = *RohJSON::aus(roh);  // the last one wins
    }
    if (!kennung.leer()) leitung.aufrufAbbrechen(kennung);
    return true;
  }
  // A client checks liveness during long calls and drops a server that answers late, so a ping
  // does not wait behind the running call. A failed write goes on to the dispatcher, which writes
  // the answer again and stops the server on the error, as for any other answer. The stateless
  // era knows no ping: its requests go to the dispatcher, which answers them as unknown.
  if (r.method == "ping" && !r.id.leer() && !zustandslos(r) &&
      leitung.encode(antwort(r.id, Json::object())))
    return true;
  Eingang e;
  e.r = std::move(r);
  // A subscription is cancelled like a call, also while it waits in the queue.
  if ((e.r.method == "tools/call" || e.r.method == "subscriptions/listen") && !e.r.id.leer()) {
    auto [ktx, ab] = basis::Kontext().mitAbbruch();
    e.ktx = ktx;
    e.ab = ab;
    leitung.aufrufMerken(e.r.id, ab);
  }
  return schlange.rein(std::move(e));
}

// Handles one line; false when the queue was given up and reading must stop. Whatever the
// handling throws goes to the dispatcher, which reports and answers it, and reading goes on.
bool zeileBehandeln(std::string_view zeile, Leitung& leitung, Schlange& schlange) {
  if (nurLeerraum(zeile)) return true;
  Eingang gescheitert;
  gescheitert.kaputt = true;
  try {
    auto r = rahmenLesen(zeile);
    if (!r) {
      Eingang kaputt;
      kaputt.kaputt = true;
      return schlange.rein(std::move(kaputt));
    }
    gescheitert.kaputt = false;
    gescheitert.r.id = r->id;
    gescheitert.r.method = r->method;
    return rahmenEinordnen(std::move(*r), leitung, schlange);
  } catch (...) {
    gescheitert.ausnahme = std::current_exception();
  }
  return schlange.rein(std::move(gescheitert));
}

}  // namespace

void lesen(Leser& ein, Leitung& leitung, Schlange& schlange) {
  std::string puffer;
  puffer.reserve(64 * 1024);
  std::vector<char> stueck(64 * 1024);
  size_t gesucht = 0;  // bytes of `puffer` already searched for a line break
  std::optional<Error> err;
  bool weiter = true;
  while (weiter) {
    auto n = ein.lesen(stueck.data(), stueck.size());
    if (!n) {
      err = n.error();
      break;
    }
    bool ende = *n == 0;
    puffer.append(stueck.data(), *n);
    size_t start = 0;
    for (;;) {
      size_t nl = puffer.find('\n', std::max(start, gesucht));
      if (nl == std::string::npos) break;
      size_t laenge = nl - start;
      if (laenge > kMaxZeile) {
        err = Error("die Eingabezeile ist länger als 4 MiB");
        weiter = false;
        break;
      }
      std::string_view zeile(puffer.data() + start, laenge);
      if (!zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
      if (!zeileBehandeln(zeile, leitung, schlange)) {
        weiter = false;
        break;
      }
      start = nl + 1;
      gesucht = start;
    }
    if (!weiter) break;
    puffer.erase(0, start);
    gesucht = puffer.size();
    if (puffer.size() > kMaxZeile) {
      err = Error("die Eingabezeile ist länger als 4 MiB");
      break;
    }
    if (ende) {
      std::string_view zeile(puffer);
      if (!zeile.empty() && zeile.back() == '\r') zeile.remove_suffix(1);
      if (!zeile.empty()) zeileBehandeln(zeile, leitung, schlange);
      break;
    }
  }
  leitung.schliessen();
  schlange.schliessen(err);
}

}  // namespace tavik::mcp
