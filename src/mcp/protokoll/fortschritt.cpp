#include "mcp/protokoll/fortschritt.h"

#include <thread>

#include "basis/kennung.h"

namespace tavik::mcp {

namespace {

// `_meta.progressToken` of the params as raw JSON, if the params read as an object.
std::optional<RohJSON> markeLesen(const RohJSON& params) {
  auto felder = basis::objektFelder(params.text());
  if (!felder) return std::nullopt;
  std::optional<RohJSON> marke;
  for (const auto& [schluessel, roh] : *felder) {
    if (schluessel != "_meta") continue;
    auto meta = basis::objektFelder(roh);
    if (!meta) {
      marke.reset();
      continue;
    }
    marke.reset();
    for (const auto& [k, w] : *meta)
      if (k == "progressToken") marke = *RohJSON::aus(w);
  }
  return marke;
}

}  // namespace

std::optional<RohJSON> fortschrittsmarkeRoh(const RohJSON& params) {
  auto m = markeLesen(params);
  if (!m) return std::nullopt;
  std::string k = m->kompakt();
  if (k == "null" || k == "\"\"") return std::nullopt;
  return m;
}

std::optional<std::string> fortschrittsmarke(const RohJSON& params) {
  auto m = markeLesen(params);
  if (!m || m->istNull()) return std::nullopt;
  auto w = m->wert();
  if (w && w->is_string()) {
    std::string t = w->get<std::string>();
    if (t.empty()) return std::nullopt;
    return t;
  }
  return m->kompakt();
}

namespace {

// The notification line around the params of one progress note.
std::string fortschrittszeile(const std::string& params) {
  return basis::ObjektSchreiber()
      .feld("jsonrpc", "2.0")
      .feld("method", "notifications/progress")
      .kodiert("params", params)
      .fertig();
}

void phaseSenden(const RohJSON& marke, Leitung& schreiber, const Json& progress, int64_t total,
                 const std::string& message) {
  std::string params = basis::ObjektSchreiber()
                           .roh("progressToken", marke)
                           .feld("progress", progress)
                           .feld("total", total)
                           .feld("message", message)
                           .fertig();
  // A lost progress note must not fail the call.
  (void)schreiber.encodeText(fortschrittszeile(params));
}

}  // namespace

void Fortschritt::phase(int64_t wert, int64_t gesamt, const std::string& meldung,
                        const std::string& detail) {
  std::lock_guard<std::mutex> g(mu_);
  if (inWarten_) {
    inWarten_ = false;
    versatz_ = letzter_;
  }
  int64_t progress = wert + versatz_;
  letzter_ = std::max(letzter_, progress);
  int64_t total = gesamt > 0 ? gesamt + versatz_ : gesamt;
  std::string message = detail.empty() ? meldung : meldung + " — " + detail;
  letztePhase_.emplace(progress, total, message);
  wiederholt_ = 0;
  phaseSenden(marke_, schreiber_, progress, total, message);
}

void Fortschritt::phaseDauert(const std::string& zusatz) {
  std::lock_guard<std::mutex> g(mu_);
  // During a wait the heartbeats have gone past the phase; a repeat would go back.
  if (!letztePhase_ || inWarten_) return;
  const auto& [wert, total, message] = *letztePhase_;
  // Ten minutes at the usual Takt are some 60 repeats, 7 places; beyond 12 places the agent's
  // double would no longer tell the values apart, so such a repeat is left out.
  int64_t stellen = wiederholt_ / 9 + 1;
  if (stellen > 12) return;
  // The progress as one decimal fraction, so that the agent reads 3.91 and not 3.9100000000000001.
  int64_t nenner = 1;
  for (int64_t i = 0; i < stellen; ++i) nenner *= 10;
  int64_t zaehler = wert * nenner + (nenner - 10) + (wiederholt_ % 9 + 1);
  ++wiederholt_;
  phaseSenden(marke_, schreiber_, static_cast<double>(zaehler) / static_cast<double>(nenner), total,
              message + " — " + zusatz);
}

void Fortschritt::lebenszeichen(int64_t verstrichen, int64_t, const std::string& meldung) {
  std::lock_guard<std::mutex> g(mu_);
  if (!inWarten_) {
    inWarten_ = true;
    lzBasis_ = letzter_ + 1;
  }
  int64_t progress = verstrichen + lzBasis_;
  letzter_ = std::max(letzter_, progress);
  std::string params = basis::ObjektSchreiber()
                           .roh("progressToken", marke_)
                           .feld("progress", progress)
                           .feld("message", "Aktion nötig: " + meldung)
                           .fertig();
  (void)schreiber_.encodeText(fortschrittszeile(params));
}

std::string aktion(const Rahmen& antwort) {
  if (antwort.error || !antwort.result || !antwort.result->is_object()) return "";
  auto it = antwort.result->find("action");
  if (it == antwort.result->end() || !it->is_string()) return "";
  std::string a = it->get<std::string>();
  if (a == "accept" || a == "decline" || a == "cancel") return a;
  return "";
}

namespace {

// The shared state of one elicitation: the stop signal of the waiting task and the once-guard.
// The last holder (the finishing function) stops and joins the task.
struct Elicitation {
  std::once_flag einmal;
  basis::Abbrecher stopp;
  std::thread warter;
  ~Elicitation() {
    stopp(std::nullopt);
    if (warter.joinable()) warter.join();
  }
};

}  // namespace

NachfrageFn nachfrager(Leitung& leitung, basis::Kontext kontext) {
  return [&leitung, kontext](const std::string& url, const std::string& meldung) {
    auto antwortSlot = std::make_shared<basis::Slot<std::string>>();
    std::string kennung = basis::aufrufkennung();
    Json params = {{"mode", "url"}, {"message", meldung}, {"url", url}, {"elicitationId", kennung}};
    auto anfrage = leitung.anfragen("elicitation/create", params);
    if (!anfrage) {
      antwortSlot->legen("ende");
      return std::make_pair(antwortSlot, Abschliessen([](bool) {}));
    }
    auto el = std::make_shared<Elicitation>();
    auto [stoppK, stopp] = basis::Kontext().mitAbbruch();
    el->stopp = stopp;
    // The task waits for the answer or the stop signal, whichever comes first.
    el->warter = std::thread([antworten = anfrage->antwort, antwortSlot, stoppK] {
      auto a = antworten->nehmen(stoppK);
      if (a.grund == basis::Slot<Rahmen>::Grund::Wert) {
        antwortSlot->legen(aktion(*a.wert));
      } else if (a.grund == basis::Slot<Rahmen>::Grund::Geschlossen) {
        antwortSlot->legen("ende");
      }
    });
    std::string id = anfrage->id;
    Abschliessen abschliessen = [el, &leitung, kontext, id, kennung](bool erledigt) {
      std::call_once(el->einmal, [&] {
        el->stopp(std::nullopt);
        bool offen = leitung.vergessen(id);
        if (erledigt) {
          (void)leitung.encode(
              mitteilung("notifications/elicitation/complete", Json{{"elicitationId", kennung}}));
        } else if (offen && abgebrochen(kontext)) {
          (void)leitung.encode(mitteilung(
              "notifications/cancelled",
              Json{{"reason", "der Werkzeugaufruf wurde abgebrochen"}, {"requestId", id}}));
        }
      });
    };
    return std::make_pair(antwortSlot, abschliessen);
  };
}

void Rueckfrage::beantwortet(std::string url, std::string aktion) {
  std::lock_guard<std::mutex> g(mu_);
  url_ = std::move(url);
  aktion_ = std::move(aktion);
}

std::optional<std::pair<std::string, std::string>> Rueckfrage::gestellt() const {
  std::lock_guard<std::mutex> g(mu_);
  return gestellt_;
}

NachfrageFn rueckfrager(std::shared_ptr<Rueckfrage> r) {
  return [r](const std::string& url, const std::string& meldung) {
    auto slot = std::make_shared<basis::Slot<std::string>>();
    {
      std::lock_guard<std::mutex> g(r->mu_);
      if (!r->aktion_.empty() && url == r->url_) {
        // One verdict answers one dialog; a second one for the same page asks again.
        slot->legen(std::exchange(r->aktion_, ""));
      } else {
        if (!r->gestellt_) r->gestellt_.emplace(url, meldung);
        slot->legen("ende");
      }
    }
    return std::make_pair(slot, Abschliessen([](bool) {}));
  };
}

}  // namespace tavik::mcp
