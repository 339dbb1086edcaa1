#include "mcp/protokoll/zustandslos.h"

#include <fmt/format.h>

#include <optional>

#include "mcp/protokoll/handschlag.h"

namespace tavik::mcp {

namespace {

constexpr std::string_view kVersionSchluessel = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kFaehigSchluessel = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view kClientSchluessel = "io.modelcontextprotocol/clientInfo";
constexpr std::string_view kServerSchluessel = "io.modelcontextprotocol/serverInfo";

// The discovery result changes only with the control plane's expected version (the version
// note); an hour is as long as a stale note may stay in a client's cache.
constexpr int64_t kEntdecktTtlMs = 3600000;
// The tool list grows when a bundle brings central tools, and this era cannot announce that
// without a subscription: a client should ask again whenever it needs the list.
constexpr int64_t kListeTtlMs = 0;
// Both results may carry what the user's control plane says (the version note, replacement
// descriptions), so they are not for caches shared with other users.
constexpr std::string_view kCacheScope = "private";

constexpr std::string_view kMetaFehlt =
    "params._meta fehlt; eine Anfrage ohne initialize nennt darin "
    "io.modelcontextprotocol/protocolVersion und io.modelcontextprotocol/clientCapabilities";

// The raw `_meta` of the params (the last one wins, as everywhere in a frame), or nullopt when
// the params are no object or have none.
std::optional<std::string_view> metaRoh(const RohJSON& params) {
  auto felder = basis::objektFelder(params.text());
  if (!felder) return std::nullopt;
  std::optional<std::string_view> meta;
  for (const auto& [schluessel, roh] : *felder)
    if (schluessel == "_meta") meta = roh;
  return meta;
}

bool istNull(std::string_view roh) {
  auto w = basis::jsonLesen(roh);
  return w && w->is_null();
}

Json serverMeta() { return Json{{std::string(kServerSchluessel), serverKennung()}}; }

Json versionen() {
  Json liste = Json::array();
  for (auto v : kVersionen) liste.push_back(std::string(v));
  return liste;
}

Rahmen versionFehlt(const Rahmen& r, const std::string& verlangt) {
  bool alt = false;
  for (auto v : kVersionen) alt = alt || (v == verlangt && v != kZustandslos);
  // A legacy version is one this server speaks, but only after `initialize`: saying so keeps a
  // client from retrying the same request with it.
  std::string text =
      alt ? fmt::format("die Protokollversion {} spricht dieser Server nur nach initialize",
                        verlangt)
          : "diese Protokollversion wird nicht unterstützt (unterstützt: 2026-07-28, "
            "2025-11-25, 2024-11-05)";
  Rahmen f = fehlerAntwort(r.id, kVersionNichtUnterstuetzt, std::move(text));
  f.error->data = Json{{"requested", verlangt}, {"supported", versionen()}};
  return f;
}

}  // namespace

bool zustandslos(const Rahmen& r) {
  if (r.method == "server/discover") return true;
  auto meta = metaRoh(r.params);
  if (!meta) return false;
  auto felder = basis::objektFelder(*meta);
  if (!felder) return false;
  for (const auto& [schluessel, roh] : *felder)
    if (schluessel == kVersionSchluessel || schluessel == kFaehigSchluessel ||
        schluessel == kClientSchluessel)
      return true;
  return false;
}

bool modernBekannt(std::string_view methode) {
  return methode == "server/discover" || methode == "tools/list" || methode == "tools/call";
}

std::expected<Anfragemeta, Rahmen> anfragemeta(const Rahmen& r) {
  auto ungueltig = [&](std::string text) {
    return std::unexpected(fehlerAntwort(r.id, kUngueltigeParams, std::move(text)));
  };
  auto meta = metaRoh(r.params);
  if (!meta || istNull(*meta)) return ungueltig(std::string(kMetaFehlt));
  auto felder = basis::objektFelder(*meta);
  if (!felder) return ungueltig("params._meta ist kein Objekt");
  std::optional<std::string_view> version, faehig, client;
  for (const auto& [schluessel, roh] : *felder) {
    if (schluessel == kVersionSchluessel) version = roh;
    if (schluessel == kFaehigSchluessel) faehig = roh;
    if (schluessel == kClientSchluessel) client = roh;
  }
  // The version first: a client probing with a version this server does not speak learns the
  // ones it does, whatever else its request lacks.
  if (!version || istNull(*version))
    return ungueltig("params._meta nennt keine io.modelcontextprotocol/protocolVersion");
  auto v = basis::jsonLesen(*version);
  if (!v || !v->is_string())
    return ungueltig("io.modelcontextprotocol/protocolVersion ist kein Text");
  Anfragemeta m;
  m.version = v->get<std::string>();
  if (m.version != kZustandslos) return std::unexpected(versionFehlt(r, m.version));
  if (!faehig || istNull(*faehig))
    return ungueltig("params._meta nennt keine io.modelcontextprotocol/clientCapabilities");
  auto f = basis::jsonLesen(*faehig);
  if (!f || !f->is_object())
    return ungueltig("io.modelcontextprotocol/clientCapabilities ist kein Objekt");
  m.faehigkeiten = std::move(*f);
  if (client) {
    auto c = basis::jsonLesen(*client);
    if (c && c->is_object()) {
      auto name = c->find("name");
      if (name != c->end() && name->is_string()) m.client = name->get<std::string>();
    }
  }
  return m;
}

Json entdeckt(std::string instructions) {
  // No subscription stream yet, so no change of the list is ever announced in this era.
  return Json{{"_meta", serverMeta()},
              {"cacheScope", std::string(kCacheScope)},
              {"capabilities", {{"tools", {{"listChanged", false}}}}},
              {"instructions", std::move(instructions)},
              {"resultType", "complete"},
              {"supportedVersions", versionen()},
              {"ttlMs", kEntdecktTtlMs}};
}

std::string werkzeugliste(std::string_view werkzeuge) {
  // The keys in byte order, as in every object the server builds from a map.
  return basis::ObjektSchreiber()
      .feld("_meta", serverMeta())
      .feld("cacheScope", std::string(kCacheScope))
      .feld("resultType", "complete")
      .kodiert("tools", werkzeuge)
      .feld("ttlMs", kListeTtlMs)
      .fertig();
}

Rahmen modernAntwort(Rahmen antwort, std::string_view methode) {
  if (antwort.error) {
    if (methode == "tools/call" && antwort.error->code == -32601)
      antwort.error->code = kUngueltigeParams;
    return antwort;
  }
  if (antwort.result && antwort.result->is_object()) {
    (*antwort.result)["resultType"] = "complete";
    (*antwort.result)["_meta"][std::string(kServerSchluessel)] = serverKennung();
  }
  return antwort;
}

}  // namespace tavik::mcp
