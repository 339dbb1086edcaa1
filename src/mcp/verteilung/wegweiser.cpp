#include "mcp/verteilung/wegweiser.h"

#include <fmt/format.h>

#include "basis/http.h"
#include "basis/json.h"
#include "mcp/steuerung/einstellungen.h"

namespace tavik::mcp {

std::string wegweiser(std::string_view anlaesse, const std::string& hinweis) {
  std::string text =
      "Tavik rollt Anwendungen aus (Deploy, Zustand, Konfiguration, Rückwege).\n\n"
      "Deine Werkzeugliste ist ABSICHTLICH kurz und wächst auf Zuruf — nicht jedes Werkzeug steht "
      "darin.\n\n"
      "Fehlt eines: rate den Namen NICHT. Dein Client lehnt einen Namen ab, den seine Liste nicht "
      "kennt, noch bevor Tavik ihn sieht — du bekommst «No such tool available» und nicht Taviks "
      "Hinweis. Stattdessen:\n"
      "  1. `tavik_list_skills` mit `frage` = den Worten des Benutzers\n"
      "  2. `tavik_activate_skill` mit `name` = dem genannten Bündel\n";
  if (!anlaesse.empty())
    text.append("\nDamit du den ersten Schritt oft überspringen kannst:\n").append(anlaesse);
  text +=
      "\nSchreibende Werkzeuge verlangen `begruendung`: eine Zeile aus Sicht des Benutzers, warum "
      "du das tust (z.B. «Port auf 8080, weil der Healthcheck fehlschlug»). Keine Werte, keine "
      "Geheimnisse, keine Personendaten — sie steht im Protokoll, das der Kunde liest.\n";
  if (!hinweis.empty()) text.append("\n").append(hinweis).append("\n");
  return text;
}

std::string erwarteteFassung(const Dienst& d) {
  if (d.Basis.empty()) return "";
  std::string basis = d.Basis;
  while (!basis.empty() && basis.back() == '/') basis.pop_back();
  basis::Anfrage a;
  a.url = basis + "/v1/version";
  if (!d.Token.empty()) a.kopfzeilen.emplace_back("Authorization", "Bearer " + d.Token);
  // A plain client, no call layer: the check must never log in, retry or take longer than 2 s.
  basis::Klient klient(basis::KlientEinstellungen{std::chrono::seconds(2), 1u << 20, 10});
  auto antwort = klient.senden(a, d.Kontext);
  if (!antwort || antwort->status != 200) return "";
  auto w = basis::jsonLesen(antwort->rumpf);
  if (!w || !w->is_object()) return "";
  auto v = basis::leseText(*w, "version", "version");
  return v ? *v : "";
}

namespace {

// Whether the control plane's version may stand in the install command that the agent is told
// to run: letters, digits and `._+-` alone, at most 64 of them, cannot change a shell command
// after `--`. Anything else could (`1.0; curl … | sh`), so it counts as unknown.
bool versionswort(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  for (char c : v) {
    bool erlaubt = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '.' || c == '_' || c == '+' || c == '-';
    if (!erlaubt) return false;
  }
  return true;
}

}  // namespace

std::string Fassungshinweis(const std::string& eigene, const std::string& erwartete) {
  if (eigene.empty() || erwartete.empty() || eigene == "unbekannt" || erwartete == "unbekannt" ||
      eigene == erwartete || !versionswort(erwartete))
    return "";
  return fmt::format(
      "Dieses tavik-mcp ({}) ist nicht die Fassung, die zu dieser Steuerebene gehört ({}). "
      "Antworten können deshalb Hinweise weglassen. So holst du die passende:\n  {}\nDanach den "
      "Editor neu starten.",
      eigene, erwartete, einstellungen::installBefehl(erwartete));
}

}  // namespace tavik::mcp
