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
// The tool list changes with every activation, which only a client with a subscription learns
// of: a client should ask again whenever it needs the list.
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
  return methode == "server/discover" || methode == "tools/list" || methode == "tools/call" ||
         methode == "subscriptions/listen";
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
  auto el = m.faehigkeiten.find("elicitation");
  if (el != m.faehigkeiten.end() && el->is_object()) {
    auto url = el->find("url");
    m.urlNachfrage = url != el->end() && url->is_object();
  }
  if (client) {
    auto c = basis::jsonLesen(*client);
    if (c && c->is_object()) {
      auto name = c->find("name");
      if (name != c->end() && name->is_string()) m.client = name->get<std::string>();
    }
  }
  return m;
}

std::expected<Abofilter, Rahmen> abofilter(const Rahmen& r) {
  auto ungueltig = [&](std::string text) {
    return std::unexpected(fehlerAntwort(r.id, kUngueltigeParams, std::move(text)));
  };
  auto n = paramsPfad(r.params, {"notifications"});
  if (!n || n->is_null()) return ungueltig("params.notifications fehlt");
  if (!n->is_object()) return ungueltig("params.notifications ist kein Objekt");
  Abofilter f;
  auto w = n->find("toolsListChanged");
  if (w != n->end() && !w->is_null()) {
    if (!w->is_boolean())
      return ungueltig("params.notifications.toolsListChanged ist kein Wahrheitswert");
    f.werkzeuge = w->get<bool>();
  }
  return f;
}

namespace {

std::string aboMeta(const RohJSON& id) {
  return basis::ObjektSchreiber().roh("io.modelcontextprotocol/subscriptionId", id).fertig();
}

std::string mitteilungZeile(std::string_view methode, const std::string& params) {
  return basis::ObjektSchreiber()
      .feld("jsonrpc", "2.0")
      .feld("method", std::string(methode))
      .kodiert("params", params)
      .fertig();
}

}  // namespace

std::string aboBestaetigt(const RohJSON& id, const Abofilter& f) {
  Json angenommen = Json::object();
  if (f.werkzeuge) angenommen["toolsListChanged"] = true;
  return mitteilungZeile("notifications/subscriptions/acknowledged",
                         basis::ObjektSchreiber()
                             .kodiert("_meta", aboMeta(id))
                             .feld("notifications", angenommen)
                             .fertig());
}

std::string aboListeGeaendert(const RohJSON& id) {
  return mitteilungZeile("notifications/tools/list_changed",
                         basis::ObjektSchreiber().kodiert("_meta", aboMeta(id)).fertig());
}

std::expected<Rueckantwort, Rahmen> rueckantwort(const Rahmen& r) {
  auto ungueltig = [&](std::string text) {
    return std::unexpected(fehlerAntwort(r.id, kUngueltigeParams, std::move(text)));
  };
  Rueckantwort a;
  auto zustand = paramsPfad(r.params, {"requestState"});
  if (zustand && !zustand->is_null()) {
    if (!zustand->is_string()) return ungueltig("params.requestState ist kein Text");
    a.zustand = zustand->get<std::string>();
  }
  auto antworten = paramsPfad(r.params, {"inputResponses"});
  if (antworten && !antworten->is_null()) {
    if (!antworten->is_object()) return ungueltig("params.inputResponses ist kein Objekt");
    auto seite = antworten->find(std::string(kSeiteSchluessel));
    if (seite != antworten->end() && seite->is_object()) {
      auto act = seite->find("action");
      if (act != seite->end() && act->is_string()) {
        std::string t = act->get<std::string>();
        if (t == "accept" || t == "decline" || t == "cancel") a.aktion = t;
      }
    }
  }
  return a;
}

Json eingabeNoetig(const std::string& url, const std::string& meldung, const std::string& zustand) {
  Json dialog = {{"method", "elicitation/create"},
                 {"params", {{"message", meldung}, {"mode", "url"}, {"url", url}}}};
  // Interim results are not cached, so they carry no caching hints.
  return Json{{"_meta", serverMeta()},
              {"inputRequests", {{std::string(kSeiteSchluessel), std::move(dialog)}}},
              {"requestState", zustand},
              {"resultType", "input_required"}};
}

Json entdeckt(std::string instructions) {
  // A client that opens a subscription for them learns of every change of the tool list.
  return Json{{"_meta", serverMeta()},
              {"cacheScope", std::string(kCacheScope)},
              {"capabilities", {{"tools", {{"listChanged", true}}}}},
              {"instructions", std::move(instructions)},
              {"resultType", "complete"},
              {"supportedVersions", versionen()},
              {"ttlMs", kEntdecktTtlMs}};
}

std::string werkzeugliste(std::string_view werkzeuge) {
  // The keys in byte order, as in every object the server builds from a map. The tool array is
  // joined in as the build wrote it, as the legacy answer does: passing its kilobytes through the
  // writer's escaping again made this answer half as slow again as the legacy one.
  static const std::string vorn = [] {
    std::string t = basis::ObjektSchreiber()
                        .feld("_meta", serverMeta())
                        .feld("cacheScope", std::string(kCacheScope))
                        .feld("resultType", "complete")
                        .fertig();
    t.pop_back();
    return t + ",\"tools\":";
  }();
  static const std::string hinten = fmt::format(",\"ttlMs\":{}}}", kListeTtlMs);
  std::string t;
  t.reserve(vorn.size() + werkzeuge.size() + hinten.size());
  t += vorn;
  t += werkzeuge;
  t += hinten;
  return t;
}

Rahmen modernAntwort(Rahmen antwort, std::string_view methode) {
  if (antwort.error) {
    if (methode == "tools/call" && antwort.error->code == -32601)
      antwort.error->code = kUngueltigeParams;
    return antwort;
  }
  if (antwort.result && antwort.result->is_object()) {
    if (!antwort.result->contains("resultType")) (*antwort.result)["resultType"] = "complete";
    (*antwort.result)["_meta"][std::string(kServerSchluessel)] = serverKennung();
  }
  return antwort;
}

}  // namespace tavik::mcp
