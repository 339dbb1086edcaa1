/*
 * Serves the built-in runbook pages from the embedded file set. An entry counts as a page only if
 * it sits directly under "texte/" and ends in ".md", and its topic is the part in between. Themen
 * and Text both scan the embedded set through themaVon, so a file that themaVon rejects is neither
 * listed nor found. Archetyp folds every process of a configuration into three flags, ranks them,
 * and compares image short names from kurzname against two fixed lists.
 */
#include "runbook/runbook.h"

#include <algorithm>
#include <array>

#include "basis/eingebettet.h"
#include "basis/quote.h"

namespace tavik::basis {
const Eingebettet& runbookTexte();
}

namespace tavik::runbook {
namespace {

constexpr std::string_view kOrdner = "texte/";
constexpr std::string_view kEndung = ".md";

// The topic of an embedded file name, or empty when the file is no page.
std::string_view themaVon(std::string_view datei) {
  if (!datei.starts_with(kOrdner) || !datei.ends_with(kEndung)) return {};
  datei.remove_prefix(kOrdner.size());
  datei.remove_suffix(kEndung.size());
  // A nested file such as "texte/x/y.md" keeps a "/" after trimming, so it yields empty and is no
  // page.
  return datei.find('/') == std::string_view::npos ? datei : std::string_view{};
}

// Images of databases and stores: a process running one keeps data even without a volume line.
constexpr std::array<std::string_view, 9> kDatenhalter = {"postgres", "postgis", "mysql",
                                                          "mariadb",  "mongo",   "redis",
                                                          "valkey",   "minio",   "elasticsearch"};

// Images of model servers.
constexpr std::array<std::string_view, 5> kInferenz = {"vllm", "ollama", "localai", "llama-cpp",
                                                       "text-generation-inference"};

template <size_t N>
bool enthaelt(const std::array<std::string_view, N>& liste, std::string_view name) {
  return std::find(liste.begin(), liste.end(), name) != liste.end();
}

}  // namespace

std::vector<std::string> Themen() {
  std::vector<std::string> themen;
  for (const auto& [datei, inhalt] : basis::runbookTexte()) {
    if (std::string_view t = themaVon(datei); !t.empty()) themen.emplace_back(t);
  }
  std::sort(themen.begin(), themen.end());
  return themen;
}

const basis::Error& kNichtEingebaut() {
  static const basis::Error e("kein eingebautes Runbook");
  return e;
}

basis::Result<std::string_view> Text(std::string_view thema) {
  for (const auto& [datei, inhalt] : basis::runbookTexte()) {
    // Without the empty check, an empty topic would match every non-page file, because themaVon
    // returns empty for those too.
    if (!thema.empty() && themaVon(datei) == thema) return inhalt;
  }
  // The message reads like "kein eingebautes Runbook: "Statische-Website"", and the shared error
  // is attached as cause rather than returned directly.
  return basis::fehlschlag(basis::Error::mitUrsache(
      std::string(kNichtEingebaut().nachricht()) + ": " + basis::quote(thema), kNichtEingebaut()));
}

std::string Archetyp(const projekt::Config& config) {
  bool inferenz = false, nebenlaeufig = false, daten = false;
  for (const projekt::Process& p : config.Processes) {
    std::string kurz = kurzname(p.Image);
    // The flags only ever switch on and the loop always visits every process, so the order of the
    // checks below sets the rank, not the order of the processes.
    inferenz = inferenz || enthaelt(kInferenz, kurz);
    nebenlaeufig = nebenlaeufig || p.Kind() == "cron" || p.Kind() == "worker";
    daten = daten || !p.Volume.empty() || enthaelt(kDatenhalter, kurz);
  }
  if (inferenz) return "ai-app-mit-inferenz";
  if (nebenlaeufig) return "api-mit-workern-und-cron";
  if (daten) return "web-app-mit-datenbank";
  if (config.AccessMode == "login") return "interne-app-hinter-login";
  return "statische-website";
}

std::string kurzname(std::string_view image) {
  if (size_t schnitt = image.rfind('/'); schnitt != std::string_view::npos) {
    image.remove_prefix(schnitt + 1);
  }
  // When there is no tag or digest, find_first_of gives npos and substr keeps the whole rest. The
  // "/" cut runs first, so "localhost:5000/app" loses its port before the ":" cut and gives "app".
  return std::string(image.substr(0, image.find_first_of(":@")));
}

}  // namespace tavik::runbook
