// Feeds arbitrary bytes as control-plane answers through the readers and texts of the tools:
// an app answer into the status text, a configuration list, times in any zone. Whatever the
// control plane sends, they must give a text or an error, never crash or hang.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mcp/werkzeuge/aussen.h"
#include "mcp/werkzeuge/konfig.h"
#include "mcp/werkzeuge/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavik;
  std::string_view rumpf(reinterpret_cast<const char*>(data), size);
  const auto jetzt = std::chrono::system_clock::time_point(std::chrono::seconds(1788602400));
  if (auto objekt = mcp::aussenObjekt(rumpf, "appAussen"); objekt) {
    if (auto app = mcp::appAussenLesen(*objekt); app) {
      mcp::DomainAussen domain;
      domain.Domain = "a.example";
      domain.State = app->Status;
      (void)mcp::statustext(*app, {domain}, jetzt);
    }
  }
  (void)mcp::konfigListe(rumpf);
  const std::string_view zeit = rumpf.substr(0, 40);
  (void)mcp::gemessenVor(zeit, jetzt);
  (void)mcp::kurzeZeit(zeit, rumpf.substr(zeit.size(), 30));
  return 0;
}
