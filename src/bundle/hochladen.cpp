/*
 * Uploads a packed archive with PUT. Transport failures and 5xx answers are retried up to three
 * attempts in all, and a 4xx stops at once.
 */
#include "bundle/hochladen.h"

#include <fmt/format.h>

#include <thread>

namespace tavik::bundle {

using basis::Error;

basis::Result<void> hochladen(basis::Klient& klient, std::string_view adresse,
                              std::string_view archiv) {
  using namespace std::chrono_literals;
  constexpr int kVersuche = 3;
  // The wait before each attempt; the first attempt has none.
  constexpr std::chrono::milliseconds kPausen[] = {0ms, 300ms, 600ms};

  const basis::Anfrage anfrage{.methode = "PUT",
                               .url = std::string(adresse),
                               .kopfzeilen = {{"Content-Type", "application/gzip"}},
                               .rumpf = archiv};
  // A request that cannot be built fails before any attempt.
  if (auto ok = basis::anfragePruefen(anfrage); !ok) return basis::fehlschlag(ok.error());

  std::optional<Error> letzter;
  for (int versuch = 0; versuch < kVersuche; ++versuch) {
    if (kPausen[versuch] > 0ms) std::this_thread::sleep_for(kPausen[versuch]);
    auto antwort = klient.senden(anfrage);
    if (!antwort) {
      letzter = Error::mitPrefix("das Bündel konnte nicht hochgeladen werden", antwort.error());
      continue;
    }
    if (antwort->status < 400) return {};
    letzter = Error(fmt::format("der Objektspeicher lehnte das Bündel ab ({})", antwort->status));
    // A 4xx ends at once, while a 5xx falls through to the next attempt.
    if (antwort->status < 500) return basis::fehlschlag(*letzter);
  }
  // Every pass that does not return sets letzter, so here it holds the last error. Three 503
  // answers give "... (503) — auch nach 3 Versuchen", with that error as cause.
  return basis::fehlschlag(Error::mitUrsache(
      fmt::format("{} — auch nach {} Versuchen", letzter->nachricht(), kVersuche), *letzter));
}

}  // namespace tavik::bundle
