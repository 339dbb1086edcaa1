/*
 * Turns the client's `initialize` params into a Handschlag and builds the reply to it. The version
 * is chosen from the requested one, and URL elicitation is allowed only when "2025-11-25" was
 * agreed and the client announced it.
 */
#include "mcp/protokoll/handschlag.h"

#include "mcp/protokoll/rahmen.h"
#include "version/version.h"

namespace tavik::mcp {

std::string ausgehandelt(const RohJSON& params) {
  auto v = paramsPfad(params, {"protocolVersion"});
  if (!v || !v->is_string()) return "2024-11-05";
  std::string t = v->get<std::string>();
  // Only the exact form dddd-dd-dd is accepted, so the plain string comparison below orders dates:
  // "2026-01-01" gives "2025-11-25", while "2025-06-18" gives "2024-11-05".
  bool form = t.size() == 10 && t[4] == '-' && t[7] == '-';
  for (size_t i = 0; form && i < t.size(); ++i)
    if (i != 4 && i != 7) form = t[i] >= '0' && t[i] <= '9';
  return form && t >= "2025-11-25" ? "2025-11-25" : "2024-11-05";
}

bool urlNachfrageMoeglich(const RohJSON& params) {
  auto u = paramsPfad(params, {"capabilities", "elicitation", "url"});
  return u && u->is_object();
}

Handschlag handschlag(const basis::RohJSON& params) {
  Handschlag h;
  auto name = paramsPfad(params, {"clientInfo", "name"});
  h.client = name && name->is_string() ? name->get<std::string>() : "";
  h.version = ausgehandelt(params);
  h.urlNachfrage = h.version == "2025-11-25" && urlNachfrageMoeglich(params);
  return h;
}

basis::Json serverKennung() {
  return basis::Json{{"name", "tavik"}, {"version", std::string(kVersion)}};
}

basis::Json handschlagAntwort(const Handschlag& h, std::string instructions) {
  return basis::Json{{"protocolVersion", h.version},
                     {"capabilities", {{"tools", {{"listChanged", true}}}}},
                     {"serverInfo", serverKennung()},
                     {"instructions", std::move(instructions)}};
}

}  // namespace tavik::mcp
