/*
 * Runs the server's dispatcher loop. A reader thread feeds frames into a queue, and the calling
 * thread takes each frame, handles it against the one session and writes answers and notifications
 * through a single output line. A frame may carry an exception the reader caught, a mark for
 * unparsable input, or a request to handle. The first failed write ends the loop, stops the reader
 * and is returned; otherwise the queue's error is returned once the reader has finished.
 */
#include "mcp/server.h"

#include <string_view>
#include <thread>

#include "mcp/protokoll/leitung.h"
#include "mcp/verteilung/sitzung.h"
#include "mcp/verteilung/verteilung.h"

namespace tavik::mcp {
namespace {

// The fixed JSON-RPC parse-error answer (code -32700), written with no id for every frame marked
// broken.
constexpr std::string_view kKaputt =
    R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"kein gültiges JSON"}})";
// Sent after the answer whose handling changed the tool list.
constexpr std::string_view kListeGeaendert =
    R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";

}  // namespace

std::optional<basis::Error> Bedienen(Leser& ein, Schreiber& aus, Schreiber& diag,
                                     const Dienst& start, bool alleWerkzeuge) {
  Leitung leitung(aus);
  Schlange schlange;
  std::thread leser([&] { lesen(ein, leitung, schlange); });
  Sitzung sitzung = NeueSitzung(alleWerkzeuge);
  std::optional<basis::Error> schreibfehler;
  while (auto e = schlange.raus()) {
    basis::Result<void> w;
    if (e->ausnahme) {
      // The reader caught what its handling of the line threw; answer as if it were ours.
      Behandelt b =
          abgesichert(e->r, diag, [&]() -> Behandelt { std::rethrow_exception(e->ausnahme); });
      if (b.antworten) w = leitung.encode(b.antwort);
      if (w && e->kaputt) w = leitung.encodeText(kKaputt);
    } else if (e->kaputt) {
      w = leitung.encodeText(kKaputt);
    } else {
      Behandelt b = abgesichert(
          e->r, diag, [&] { return behandeln(e->ktx, sitzung, diag, &leitung, e->r, start); });
      // A frame that carries a subscription callback, and whose handling does not ask to keep it
      // open, has its call id forgotten, its callback ended with no value and its subscription
      // renewed in the session.
      if (e->ab && !b.offenHalten) {
        leitung.aufrufVergessen(e->r.id);
        e->ab(std::nullopt);
        aboErneuern(sitzung, leitung, e->r.id);
      }
      if (b.antworten) w = leitung.encode(b.antwort);
      // Each later write runs only while the earlier ones succeeded, so w ends up holding the
      // first error.
      if (w && b.geaendert) w = leitung.encodeText(kListeGeaendert);
      for (const auto& zeile : b.danach)
        if (w) w = leitung.encodeText(zeile);
    }
    if (!w) {
      schreibfehler = w.error();
      break;
    }
  }
  if (schreibfehler) {
    // Stop the reader wherever it waits: in a read or for room in the queue.
    ein.aufhoeren();
    schlange.aufgeben();
  }
  // The reader thread captures leitung, schlange and ein by reference, so it is joined on every
  // path before they go out of scope.
  leser.join();
  if (schreibfehler) return schreibfehler;
  return schlange.fehler();
}

}  // namespace tavik::mcp
