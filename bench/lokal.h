// tavik-lokal as the control plane of a benchmark: started with the benchmarks' access key and
// --takt 0, so that releases finish at once, its address read from the one line it prints, and
// asked over HTTP with the key to set up what a benchmark measures against.
#pragma once

#include <string>
#include <vector>

#include "basis/http.h"
#include "basis/json.h"
#include "kind.h"

namespace bench {

// The access key of tavik-lokal in the benchmarks; tavik-mcp gets it as TAVIK_TOKEN.
inline constexpr const char* kSchluessel = "bench-schluessel";

class Lokal {
 public:
  // Starts `programm` with `mehr` after its own arguments (--paket, --app …). The key travels in
  // the environment, as tavik-lokal prefers.
  explicit Lokal(const std::string& programm, const std::vector<std::string>& mehr = {}) {
    std::vector<std::string> argumente = {programm, "--takt", "0"};
    argumente.insert(argumente.end(), mehr.begin(), mehr.end());
    kind_ = Kind::starten(argumente, {std::string("TAVIK_LOKAL_SCHLUESSEL=") + kSchluessel});
    auto zeile = kind_.naechsteZeile();
    if (!zeile) scheitern("tavik-lokal endete, ohne eine Adresse zu nennen");
    size_t http = zeile->find("http");
    if (http == std::string::npos) scheitern("tavik-lokal nennt keine Adresse: " + *zeile);
    adresse_ = zeile->substr(http);
  }

  // The control plane's address, http://127.0.0.1:PORT (https with --tls-zertifikat).
  const std::string& adresse() const { return adresse_; }

  // A request with the key and a reason; a null `rumpf` sends no body. Anything but a 2xx answer
  // ends the benchmark. Returns the answer's JSON (null when it has none).
  tavik::basis::Json ruf(const std::string& methode, const std::string& pfad,
                         const tavik::basis::Json& rumpf = nullptr) {
    tavik::basis::Anfrage a{.methode = methode, .url = adresse_ + pfad};
    a.kopfzeilen = {{"Authorization", std::string("Bearer ") + kSchluessel},
                    {"X-Tavik-Reason", "Messung"}};
    std::string text;
    if (!rumpf.is_null()) {
      text = tavik::basis::jsonText(rumpf);
      a.kopfzeilen.emplace_back("Content-Type", "application/json");
      a.rumpf = text;
    }
    auto antwort = klient_.senden(a);
    if (!antwort || antwort->status < 200 || antwort->status >= 300)
      scheitern(methode + " " + pfad + ": " +
                (antwort ? antwort->rumpf : antwort.error().nachricht()));
    return tavik::basis::jsonLesen(antwort->rumpf).value_or(tavik::basis::Json());
  }

  // Ends tavik-lokal (SIGTERM) and waits for it.
  void beenden() { kind_.beenden(true); }

 private:
  Kind kind_;
  std::string adresse_;
  tavik::basis::Klient klient_;
};

}  // namespace bench
