/*
 * Checks the built-in catalog against fixed expectations: the five groups with their codes in
 * order, selected rows word for word, rules every row must keep, exact lookup and the two failure
 * words. Small hand-made tables passed to internal::registryAus test the duplicate refusal and
 * placeholder filling on their own. Each test builds a fresh catalog through gebaut with kPortal,
 * so the quoted rows that contain addresses depend on these two values.
 */
#include "fehlerkatalog/katalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fehlerkatalog/internal/tabellen.h"

namespace tavik::fehlerkatalog {
namespace {

// These two addresses appear verbatim in the quoted steps of QuotedRowsAreWordForWord. Changing
// either one means changing those rows too.
const Portal kPortal{"https://portal.tavik.example", "https://portal.tavik.example/schluessel"};

Katalog gebaut() {
  auto k = Katalog::bauen(kPortal);
  // The message carries the build error's text, so a broken table reports which code repeated
  // instead of only failing.
  EXPECT_TRUE(k.has_value()) << (k ? "" : k.error().nachricht());
  return std::move(k).value();  // throws, failing the test, when the tables are broken
}

// Pins the tables as data: group names, group order, each group's codes in table order, that every
// code can be looked up, and the total. Adding, removing or moving a row means editing the
// matching list here as well.
TEST(Katalog, HoldsEveryCodeOfItsFiveGroupsOnceInOrder) {
  struct Erwartet {
    std::string_view name;
    std::vector<std::string_view> codes;
  };
  // clang-format off
  const std::vector<Erwartet> erwartet = {
      {"Haupttabelle",
       {
        "TVK_STORAGE_UNAVAILABLE", "TVK_TOOL_WRITE_NOT_ENABLED", "TVK_TOOL_CONFIRMATION_REQUIRED",
        "TVK_TOOL_NOT_FOUND", "TVK_DOMAIN_INVALID", "TVK_DOMAIN_TAKEN", "TVK_PROCESS_NOT_FOUND",
        "TVK_RUNBOOK_NOT_FOUND", "TVK_SKILL_NOT_FOUND", "TVK_UNAUTHENTICATED", "TVK_FORBIDDEN",
        "TVK_TEAM_PERSON_REQUIRED", "TVK_AUTH_PERSON_TOKEN_REQUIRED",
        "TVK_AUTH_AGENT_TOKEN_REQUIRED", "TVK_TEAM_OWNER_REQUIRED", "TVK_AUTH_NO_MEMBERSHIP",
        "TVK_AUTH_NOT_A_SESSION", "TVK_AUTH_INVALID_LOGOUT_SCOPE", "TVK_CSRF",
        "TVK_AUTH_WRONG_CREDENTIALS", "TVK_AUTH_TRY_LATER", "TVK_AUTH_WRONG_CODE",
        "TVK_AUTH_STEP_EXPIRED", "TVK_REAUTH_REQUIRED", "TVK_AUTH_WRONG_PASSWORD",
        "TVK_AUTH_SECOND_FACTOR_UNAVAILABLE", "TVK_AUTH_INVALID_LINK",
        "TVK_AUTH_PASSWORD_TOO_SHORT", "TVK_AUTH_PASSWORD_TOO_LONG", "TVK_AUTH_PASSWORD_LEAKED",
        "TVK_AUTH_PASSWORD_IS_EMAIL", "TVK_AUTH_OTHER_BROWSER", "TVK_AUTH_REGISTRATION_CLOSED",
        "TVK_ACCOUNT_NAME_INVALID", "TVK_ACCOUNT_NOT_READY", "TVK_ACCOUNT_EXISTS",
        "TVK_TOO_MANY_REQUESTS", "TVK_AUTH_MAIL_UNAVAILABLE", "TVK_TEAM_MEMBER_NOT_FOUND",
        "TVK_TEAM_LAST_OWNER", "TVK_TEAM_FOREIGN_DOMAIN", "TVK_AUTH_INVALID_EMAIL",
        "TVK_BUILD_BUDGET_EXCEEDED", "TVK_CONNECTION_SCOPE", "TVK_CONNECTION_PORTAL_ONLY",
        "TVK_CONNECTION_REQUIRED", "TVK_CONSENT_SESSION_REQUIRED", "TVK_PORTAL_SESSION_REQUIRED",
        "TVK_CONSENT_NOT_FOUND", "TVK_CONSENT_DECIDED", "TVK_CONSENT_INVALID",
        "TVK_CONSENT_NOT_MEMBER", "TVK_CONSENT_UNKNOWN_APP", "TVK_CONNECTION_NOT_FOUND",
        "TVK_CONNECTION_EXTEND_INVALID", "TVK_CONSENT_WRONG_MATCH", "TVK_READ_ONLY",
        "TVK_IMPERSONATION_REASON_REQUIRED", "TVK_SECOND_FACTOR_REASON_REQUIRED",
        "TVK_SECOND_FACTOR_SELF_RESET", "TVK_PERSON_NOT_FOUND", "TVK_INVALID_RUNTIME_CLASS",
        "TVK_TEAM_INVALID_ROLE", "TVK_KEY_INVALID_NAME", "TVK_KEY_NAME_TAKEN",
        "TVK_KEY_NOT_FOUND", "TVK_APP_NOT_FOUND", "TVK_AUTH_TENANT_NOT_FOUND",
        "TVK_APP_INVALID_SLUG", "TVK_CONFLICT", "TVK_INVALID_ID", "TVK_PACKAGE_UNKNOWN",
        "TVK_PLAN_OWNER_REQUIRED", "TVK_PACKAGE_TOO_SMALL", "TVK_QUOTA_EXCEEDED",
        "TVK_APP_QUOTA_EXCEEDED", "TVK_APP_EXISTS", "TVK_APP_ID_MISMATCH", "TVK_APP_NAME_TAKEN",
        "TVK_APP_INVALID_NAME", "TVK_APP_PUBLIC_NAME_MISSING", "TVK_RELEASE_DEPLOY_IN_PROGRESS",
        "TVK_RELEASE_NOT_FOUND", "TVK_RELEASE_STATE_CONFLICT", "TVK_RELEASE_NO_ROLLBACK_TARGET",
        "TVK_RELEASE_INVALID_ROLLBACK_TARGET", "TVK_AGENT_INVALID_STATE",
        "TVK_BUILDER_IMAGE_UNAVAILABLE", "TVK_RELEASE_INVALID_SEQ", "TVK_RELEASE_COMPARE_MISSING",
        "TVK_RELEASE_BUNDLE_NOT_NEEDED", "TVK_BUNDLE_KEY_REQUIRED", "TVK_BUNDLE_INVALID_KEY",
        "TVK_RELEASE_PROJECT_CONFIG_REQUIRED", "TVK_RELEASE_INVALID_PROJECT_CONFIG",
        "TVK_NO_OBJECT_STORE", "TVK_CONFIG_INVALID_KEY", "TVK_CONFIG_INVALID_KIND",
        "TVK_NAME_TOO_LONG", "TVK_APP_SUSPENDED_BY_OPERATOR", "TVK_CONFIG_MANAGED",
        "TVK_CONFIG_PULL_MUST_BE_SECRET", "TVK_CONFIG_KIND_IMMUTABLE", "TVK_CONFIG_NOT_FOUND",
        "TVK_CONFIG_UNAVAILABLE", "TVK_ZONE_NO_CAPACITY", "TVK_ZONE_IMMUTABLE",
        "TVK_ZONE_NOT_ALLOWED", "TVK_ZONES_INVALID", "TVK_ZONE_UNKNOWN", "TVK_ZONE_HAS_APPS",
        "TVK_BUILD_NO_START_COMMAND", "TVK_BUILD_INVALID_PORT", "TVK_BUILD_INVALID_VOLUME",
        "TVK_BUILD_INVALID_MAX_BODY", "TVK_BUILD_MAX_BODY_TOO_LARGE",
        "TVK_BUILD_INVALID_SCHEDULE", "TVK_BUILD_INVALID_CONCURRENCY", "TVK_BUILD_INVALID_SIZE",
        "TVK_APP_INVALID_ACCESS_MODE", "TVK_APP_DELETE_CONFIRM_REQUIRED",
        "TVK_APP_NOT_DUE_FOR_DELETION", "TVK_APP_DELETION_FINAL", "TVK_APP_INVALID_SIZE",
        "TVK_APP_INVALID_IMAGE", "TVK_APP_ACCESS_MODE_NOT_AVAILABLE", "TVK_INTERNAL_WITH_PATH",
        "TVK_BUILD_MISSING_ROUTE_PATH", "TVK_BUILD_DUPLICATE_ROUTE_PATH", "TVK_INVALID_BODY",
        "TVK_NOT_FOUND", "TVK_PATH_UNKNOWN", "TVK_METHOD_NOT_ALLOWED",
        "TVK_BUNDLE_CONTAINS_SECRETS", "TVK_BUNDLE_INVALID", "TVK_BUNDLE_NOT_FOUND",
        "TVK_BUNDLE_TOO_LARGE", "TVK_LOGS_INVALID_LIMIT", "TVK_LOGS_INVALID_SINCE",
        "TVK_CRON_PROCESS_NOT_FOUND", "TVK_AGENT_INVALID_APP_ID", "TVK_SMOKE_TEST_FAILED",
        "TVK_SMOKE_POD_NOT_READY", "TVK_SMOKE_PROBE_PATH_MISSING", "TVK_SMOKE_PROBE_FAILED",
        "TVK_MIGRATION_FAILED", "TVK_MIGRATION_OOM", "TVK_MIGRATION_COMMAND_NOT_FOUND",
        "TVK_ROUTE_MISSING", "TVK_ROUTE_NOT_ACCEPTED", "TVK_ROUTE_NOT_SERVED",
        "TVK_HOSTNAME_MISMATCH", "TVK_EGRESS_NOT_ENFORCED",
        "TVK_ACCESS_MODE_AUS_DATEI_GILT_NICHT", "TVK_SIZE_AUS_DATEI_GILT_NICHT",
        "TVK_DEPENDENCY_NOT_READY", "TVK_CRON_FAILED", "TVK_RELEASE_NOT_DEPLOYABLE",
        "TVK_REQUEST_TOO_LARGE", "TVK_AGENT_BLOCKED", "TVK_SPEICHER_UNTER_GEMESSEN",
        "TVK_APP_DELETION_PENDING", "TVK_DB_CONFIG_MISSING", "TVK_FEEDBACK_EMPTY",
        "TVK_RUN_IN_PROGRESS", "TVK_RUN_NO_RELEASE", "TVK_RUN_PROCESS_NOT_FOUND",
        "TVK_RUN_VOLUME_BUSY", "TVK_RUN_COMMAND_EMPTY", "TVK_RUN_COMMAND_TOO_LONG",
        "TVK_FEEDBACK_UNKNOWN", "TVK_FEEDBACK_STATE_UNKNOWN", "TVK_MULTIPLE_REPLICAS",
        "TVK_COMMAND_UMGEHT_ENTRYPOINT", "TVK_VOLUME_NOT_BACKED_UP", "TVK_REPLICAS_NOT_CHOOSABLE",
        "TVK_VOLUME_SINGLE_REPLICA", "TVK_VOLUME_NOT_SHRUNK", "TVK_VOLUME_SHRINK_NOT_POSSIBLE",
        "TVK_VOLUME_INVALID_SIZE", "TVK_VOLUME_NOT_FOUND", "TVK_PULL_CREDENTIALS_INCOMPLETE",
        "TVK_IMAGE_MUTABLE", "TVK_APP_NAME_PENDING", "TVK_COMPOSE_IMPORT_PENDING",
        "TVK_COMPOSE_UNSUPPORTED_SERVICE", "TVK_INTERNAL"}},
      {"Begründung",
       {
        "TVK_REASON_INVALID"}},
      {"Buildfehler",
       {
        "TVK_BUILD_FAILED", "TVK_BUILD_INVALID_PACKAGE_NAME", "TVK_BUILD_PACKAGE_NOT_FOUND",
        "TVK_BUILD_PACKAGE_VERSION_NOT_FOUND", "TVK_BUILD_LOCKFILE_OUT_OF_SYNC",
        "TVK_BUILD_NODE_VERSION", "TVK_BUILD_INVALID_REQUIREMENT", "TVK_BUILD_COMPILE_ERROR",
        "TVK_BUILD_DOCKERFILE_INVALID", "TVK_BUILD_FILE_MISSING",
        "TVK_BUILD_BASE_IMAGE_NOT_FOUND", "TVK_BUILD_OUT_OF_MEMORY", "TVK_BUILD_TIMEOUT"}},
      {"Einladungen und Team",
       {
        "TVK_INVITATION_INVALID", "TVK_INVITATION_OTHER_ADDRESS", "TVK_INVITATION_REGISTERED",
        "TVK_INVITATION_PENDING", "TVK_INVITATION_LIMIT", "TVK_INVITATION_NOT_FOUND",
        "TVK_TEAM_ALREADY_MEMBER"}},
      {"Anmeldung",
       {
        "TVK_SSO_UNAVAILABLE", "TVK_SSO_UNVERIFIED_EMAIL", "TVK_SSO_TAKEN",
        "TVK_SSO_PROVIDER_LINKED", "TVK_SSO_NOT_LINKED", "TVK_SSO_NOT_FRESH", "TVK_SSO_FAILED",
        "TVK_LAST_LOGIN_METHOD"}},
  };
  // clang-format on
  const auto gruppen = internal::gruppen();
  // Checked before the loop so that a different number of groups stops the test before erwartet[g]
  // is indexed out of range.
  ASSERT_EQ(gruppen.size(), erwartet.size());
  const Katalog k = gebaut();
  for (size_t g = 0; g < gruppen.size(); ++g) {
    // Every failure inside the loop then names the group it belongs to.
    SCOPED_TRACE(erwartet[g].name);
    EXPECT_EQ(gruppen[g].name, erwartet[g].name);
    std::vector<std::string_view> codes;
    // The codes are collected in table order, so the vector comparison catches a reordered,
    // missing or extra row.
    for (const auto& z : gruppen[g].zeilen) codes.push_back(z.code);
    EXPECT_EQ(codes, erwartet[g].codes);
    // Shows that each row of the table actually reached the built registry.
    for (auto code : erwartet[g].codes) EXPECT_NE(k.suchen(code), nullptr) << code;
  }
  // The registry is keyed by code and bauen refuses repeats, so 216 is the sum of the five lists.
  // The four short groups hold 29 of these, which leaves 187 for the main table.
  EXPECT_EQ(k.registry().size(), 216u);
}

// Compares sentence and step byte for byte, so even punctuation, quotes or a dash changed in the
// tables fails here. The rows that name the portal also check that registryAus filled kPortal's
// addresses in.
TEST(Katalog, QuotedRowsAreWordForWord) {
  struct Zeile {
    std::string_view code, satz, schritt;
  };
  // clang-format off
  const Zeile zeilen[] = {
      {"TVK_REASON_INVALID", "Die Begründung ist ungültig: eine Zeile, 3 bis 200 Zeichen, ohne Steuerzeichen.", "Gib in einer Zeile an, warum du das tust, ohne Werte oder Schlüssel."},
      {"TVK_CONNECTION_SCOPE", "Diese Verbindung hat dafür keine Freigabe.", "Tavik öffnet dafür eine Seite im Browser, auf der du die Freigabe erweiterst oder einmal erlaubst."},
      {"TVK_CONNECTION_EXTEND_INVALID", "Diese Erweiterung gibt es so nicht.", "Schick Klasse, App, «alle Apps» und Muster genau so, wie Tavik sie in `need` genannt hat. Was nur im Portal geht, erweitert keine Verbindung."},
      {"TVK_CONNECTION_REQUIRED", "Das gilt nur für verbundene Agenten.", ""},
      {"TVK_CONSENT_INVALID", "Diese Freigabe gibt es so nicht.", "Wähle Lesen oder Ausrollen und verwalten (Löschen nur mit Verwalten), alle Apps oder mindestens eine, und einen Gerätenamen mit 1 bis 80 sichtbaren Zeichen — in Gerätename und Projekt zusammen höchstens drei Ziffern."},
      {"TVK_CONSENT_WRONG_MATCH", "Diese Nummer zeigt dein Agent nicht. Die Anfrage ist abgelehnt.", "Ruf das Werkzeug in deinem Agenten erneut auf und tippe die Nummer ab, die er zeigt."},
      {"TVK_UNAUTHENTICATED", "Der Schlüssel fehlt oder gilt nicht.", "Prüf TAVIK_TOKEN. Einen neuen Schlüssel gibt es im Portal unter «MCP & Schlüssel» (https://portal.tavik.example/schluessel)."},
      {"TVK_CONNECTION_PORTAL_ONLY", "Das geht nur im Portal, nicht über einen verbundenen Agenten.", "Schlüssel, Team, Paket und Verbindungen verwaltest du selbst unter https://portal.tavik.example."},
      {"TVK_INTERNAL", "Das hat nicht geklappt, und es liegt an uns.", "Nenn uns die Vorgangsnummer aus der Antwort — damit finden wir die Stelle im Protokoll, statt in einem Zeitfenster zu suchen."},
      {"TVK_BUILD_FAILED", "Der Build ist fehlgeschlagen.", "Die Fehlerzeilen des Builds stehen bei der Meldung, den Zusammenhang zeigt das ganze Build-Protokoll. Behebe die Stelle in deinem Projekt und roll neu aus."},
      {"TVK_BUILD_TIMEOUT", "Der Build hat länger gedauert, als er darf, und wurde abgebrochen.", "Das ist keine Aussage über deinen Code — er war noch nicht fertig. Meist wartet ein Schritt auf eine Eingabe oder lädt sehr viel; der letzte Schritt im Build-Protokoll zeigt, welcher. Roll neu aus, wenn das behoben ist."},
      {"TVK_BUILD_OUT_OF_MEMORY", "Dem Build ist der Arbeitsspeicher ausgegangen.", "Ein Build hat bei Tavik 4 GiB. Baut Node, begrenzt es sich oft selbst darunter — setz im Build-Skript `NODE_OPTIONS=--max-old-space-size=3072`. Reicht das nicht, melde dich bei uns: die Grenze liegt bei uns."},
      {"TVK_BUILD_NODE_VERSION", "Deine package.json verlangt eine andere Node-Version als die, mit der gebaut wurde.", "Der Build kennt Node 16 bis 22 und nimmt ohne passende Angabe 18. Setz `engines.node` auf eine dieser Hauptversionen — oder leg ein Dockerfile mit dem Node-Abbild bei, das du brauchst. Dann roll neu aus."},
      {"TVK_APP_EXISTS", "Unter diesem Namen gibt es in deinem Konto schon eine App.", "Ein Deploy würde sie ersetzen. Ist es deine, bestätige die Übernahme (`tavik_deploy` mit `ersetzen: true`) — sonst nimm einen anderen Namen."},
      {"TVK_APP_NAME_PENDING", "Dieses Projekt hat noch keine tavik.json, und es wurde kein Name genannt.", "Tavik schlägt einen Namen aus dem Projekt vor. Passt er, ruf `tavik_deploy` nochmal mit diesem Namen — ein anderer geht genauso."},
      {"TVK_COMPOSE_IMPORT_PENDING", "Hier liegt eine compose-Datei und keine tavik.json — die Übersetzung liegt zur Ansicht bereit.", "Es wurde NICHTS ausgerollt. Lies den Vorschlag; passt er, ruf `tavik_deploy` nochmal mit `uebernehmen: true` — dann wird die tavik.json ins Projekt geschrieben."},
      {"TVK_COMPOSE_UNSUPPORTED_SERVICE", "Einige Dienste aus der compose-Datei lassen sich nicht übersetzen.", "Sie sind namentlich genannt und fehlen im Vorschlag: ohne `build` oder `image` weiss Tavik nicht, was laufen soll. Trag das eine oder das andere nach, oder lass den Dienst weg."},
      {"TVK_RELEASE_INVALID_PROJECT_CONFIG", "Die tavik.json ist so nicht verwendbar.", "Die Antwort nennt daneben den genauen Punkt — einen der Konfigurationscodes weiter unten. Der erklärt, was zu ändern ist."},
      {"TVK_BUILD_BUDGET_EXCEEDED", "Deine Prozesse fordern zusammen mehr Speicher, als die Stufe deiner App deckt.", "Nimm die nächste Stufe mit `tavik_scale` — oder gib einzelnen Prozessen in der tavik.json mit `memory` weniger. Was nur zeitgesteuert läuft, zählt nicht mit."},
      {"TVK_BUILD_INVALID_PORT", "Diese Portnummer gibt es nicht.", "Erlaubt ist 0 bis 65535. Meist ist es der Port, auf dem deine App horcht."},
      {"TVK_BUILD_INVALID_VOLUME", "Das dauerhafte Verzeichnis ist so nicht verwendbar.", "`volume` braucht einen absoluten Pfad wie /var/lib/postgresql/data. `/` und `/tmp` sind belegt, und `volume_size` ist eine Grösse wie 1Gi."},
      {"TVK_BUILD_INVALID_MAX_BODY", "Diese Grenze für die Anfragegrösse ist so nicht verwendbar.", "`max_body` ist eine Grösse wie 50Mi, mindestens 10Mi und höchstens 100Mi, und sie gilt nur an einem Prozess mit `port` und `path` ohne `streaming` — dort puffert das Gateway nicht."},
      {"TVK_BUILD_MAX_BODY_TOO_LARGE", "Diese Anfragegrösse trägt das Gateway nicht.", "Mehr als 100Mi nimmt `max_body` nicht an: das Gateway hält jede Anfrage ganz im Speicher. Lade grosse Dateien direkt in den Objektspeicher (`tavik_storage_provision`) — deine App gibt dem Browser dafür eine vorsignierte URL."},
      {"TVK_BUILD_INVALID_SCHEDULE", "Der Zeitplan ist so nicht lesbar.", "`schedule` ist ein Cron-Ausdruck wie `0 3 * * *`, `timezone` eine Zeitzone wie `Europe/Zurich`."},
      {"TVK_BUILD_INVALID_CONCURRENCY", "Diese Angabe zum Überlappen kennt Tavik nicht.", "Erlaubt ist `forbid` (warten), `allow` (parallel) oder `replace` (den laufenden abbrechen)."},
      {"TVK_BUILD_INVALID_SIZE", "Diese Grösse gibt es nicht.", "Erlaubt sind die Grössen aus der Preisliste, klein geschrieben. Eine unbekannte Angabe wird abgewiesen und nicht stillschweigend ersetzt."},
      {"TVK_BUILD_NO_START_COMMAND", "Ein Prozess mit Zeitplan oder Freigabeschritt braucht einen Startbefehl.", "Trag bei diesem Prozess `command` ein. Bei `web` und `worker` darf er fehlen — dort kommt er aus dem Build."},
      {"TVK_BUILD_MISSING_ROUTE_PATH", "Ein Prozess mit Port braucht einen Pfad.", "Trag `path` ein — oder `internal: true`, wenn ihn nur andere Prozesse erreichen sollen."},
      {"TVK_BUILD_DUPLICATE_ROUTE_PATH", "Zwei Prozesse beanspruchen denselben Pfad.", "Gib jedem seinen eigenen. Sonst entscheidet die Reihenfolge, welcher Dienst die Anfrage bekommt, und das ist geraten."},
      {"TVK_INTERNAL_WITH_PATH", "`internal` und `path` zusammen widersprechen sich.", "Ein interner Dienst hat keine Route von aussen. Entweder `internal: true` ohne `path`, oder ein `path` ohne `internal`."},
      {"TVK_APP_INVALID_ACCESS_MODE", "Diese Zugangsart kennt Tavik nicht.", "Erlaubt ist `link` (nicht verlinkt, aber erreichbar) oder `public`. `login` nimmt Tavik an, kann den Schutz aber noch nicht durchsetzen und weist es beim Deploy ab."},
      {"TVK_APP_ACCESS_MODE_NOT_AVAILABLE", "Diese Zugangsart ist noch nicht gebaut.", "Nimm bis dahin `link`: nicht verlinkt, aber erreichbar. Eine App mit `login` wäre trotzdem öffentlich erreichbar — deshalb die Absage statt einer Zusage, die niemand einhält."},
      {"TVK_BUNDLE_TOO_LARGE", "Das Archiv ist zu gross.", "200 MiB gepackt, und entpackt darf es nicht ins Unermessliche wachsen. Nimm heraus, was der Build nicht braucht — Abhängigkeiten und Build-Ausgaben installiert und erzeugt Tavik selbst."},
      {"TVK_DEPENDENCY_NOT_READY", "Ein interner Prozess deiner App ist nicht hochgekommen — ohne ihn kann Tavik weder migrieren noch probelaufen.", "Betroffen ist der Prozess, den die Meldung nennt (meist die Datenbank oder der Cache). Sieh mit `tavik_logs` und dem Prozessnamen nach, was er beim Start sagt: fast immer fehlt ihm eine Umgebungsvariable (Passwort, Datenbankname) oder sein `volume` ist nicht gesetzt. Dein bisheriger Stand läuft unverändert weiter."},
      {"TVK_APP_INVALID_SLUG", "Die Kennung der App passt nicht.", "Klein geschrieben, Ziffern und Bindestriche, 3 bis 30 Zeichen."},
      {"TVK_APP_INVALID_NAME", "So darf der öffentliche Name nicht aussehen.", "3 bis 30 Zeichen, klein geschrieben, keine Bindestriche am Rand."},
      {"TVK_LOGS_INVALID_LIMIT", "Die Zahl der gewünschten Zeilen passt nicht.", "`limit` ist eine Zahl über null. Ohne Angabe kommen die neuesten 200, und die Antwort sagt, wie viele es sonst noch gäbe."},
      {"TVK_VOLUME_INVALID_SIZE", "Diese Grösse kann Tavik einem Volume nicht geben.", "Gib ganze Gibibyte an, mindestens `1Gi` — zum Beispiel `5Gi` oder `20Gi`."},
      {"TVK_NAME_TOO_LONG", "Der Name ist zu lang — 120 Zeichen sind das Maximum.", "Kürz ihn und speichere nochmal."},
      {"TVK_INVITATION_LIMIT", "Dieses Konto hat in den letzten 24 Stunden 50 Einladungen verschickt.", "Versuch es später noch einmal."},
      {"TVK_TOOL_NOT_FOUND", "Dieses Werkzeug gibt es nicht.", "`tavik_list_skills` zeigt, welche Bündel es gibt, und `tavik_activate_skill` schaltet eines frei."},
      {"TVK_SKILL_NOT_FOUND", "Dieses Bündel gibt es nicht.", "`tavik_list_skills` zeigt, was verfügbar ist."},
  };
  // clang-format on
  const Katalog k = gebaut();
  for (const auto& z : zeilen) {
    const Eintrag* e = k.suchen(z.code);
    // ASSERT rather than EXPECT, so a missing code ends the test before the null entry is
    // dereferenced.
    ASSERT_NE(e, nullptr) << z.code;
    EXPECT_EQ(e->satz, z.satz) << z.code;
    EXPECT_EQ(e->schritt, z.schritt) << z.code;
  }
}

// What the agent reads under a refusal must be usable as it stands: a sentence, a step (only two
// codes have none), no unfilled placeholder, and only tool names the agent can actually call.
TEST(Katalog, EveryRowIsASentenceAndAStepNamingRealTools) {
  // The tool names a step may mention. The transparent comparator lets contains take the
  // std::string built by fremdeWerkzeuge as well as other string types.
  const std::set<std::string, std::less<>> werkzeuge = {
      "tavik_deploy",        "tavik_status",        "tavik_public_name",       "tavik_domain_add",
      "tavik_domain_status", "tavik_domain_remove", "tavik_access_mode",       "tavik_resources",
      "tavik_feedback",      "tavik_apps",          "tavik_rollback",          "tavik_releases",
      "tavik_release_diff",  "tavik_guide",         "tavik_storage_provision", "tavik_fix",
      "tavik_restart",       "tavik_process_pause", "tavik_cron_pause",        "tavik_scale",
      "tavik_volume",        "tavik_delete_app",    "tavik_cron_run",          "tavik_plan",
      "tavik_run",           "tavik_list_skills",   "tavik_activate_skill",    "tavik_config",
      "tavik_logs",          "tavik_verbindung"};
  // The set drops duplicates, so a name listed twice or dropped from the initializer shows up as a
  // count other than 30.
  ASSERT_EQ(werkzeuge.size(), 30u);
  // These two codes are the only ones expected to have an empty step.
  // SchrittFuerPassesTheCodeThroughTheUmsetzung relies on the same two.
  const std::set<std::string_view> ohneSchritt = {"TVK_CONNECTION_REQUIRED", "TVK_NOT_FOUND"};

  // Accepts "TVK_" followed by upper-case letters joined by single underscores. "TVK_A__B" fails
  // at its second underscore, because the previous character is also '_'. "TVK__X" fails at index
  // 4, since c[3] is the prefix's '_'. "TVK_" and "TVK_A_" fail on the trailing underscore, and
  // digits or lower-case letters fail the letter check.
  auto istCode = [](std::string_view c) {
    if (!c.starts_with("TVK_") || c.ends_with("_")) return false;
    for (size_t i = 4; i < c.size(); ++i) {
      const bool gross = c[i] >= 'A' && c[i] <= 'Z';
      if (!gross && !(c[i] == '_' && c[i - 1] != '_')) return false;
    }
    return true;
  };
  // Finds each occurrence of the lower-case prefix "tavik_" and returns the names that are not in
  // werkzeuge. The search is case-sensitive, so an upper-case word such as an environment variable
  // name is not taken for a tool.
  auto fremdeWerkzeuge = [&](std::string_view text) {
    std::vector<std::string> fremd;
    for (size_t pos = text.find("tavik_"); pos != std::string_view::npos;
         pos = text.find("tavik_", pos + 1)) {
      // Starts right after the six-character prefix and extends the name over lower-case letters
      // and underscores. In "`tavik_deploy` mit", the backtick ends the name at "tavik_deploy".
      size_t ende = pos + 6;
      while (ende < text.size() && ((text[ende] >= 'a' && text[ende] <= 'z') || text[ende] == '_'))
        ++ende;
      std::string name(text.substr(pos, ende - pos));
      if (!werkzeuge.contains(name)) fremd.push_back(name);
    }
    return fremd;
  };

  const Katalog k = gebaut();
  // Runs over the whole built registry, so every row of all five groups must keep these rules, not
  // only the quoted ones.
  for (const auto& [code, e] : k.registry()) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(istCode(code));
    // The satz must end with a full stop, so it reads as one finished sentence.
    EXPECT_TRUE(e.satz.ends_with(".")) << e.satz;
    // An empty step is required exactly for the two listed codes, and a step is required for every
    // other code.
    EXPECT_EQ(e.schritt.empty(), ohneSchritt.contains(code)) << e.schritt;
    // Any brace at all fails, which catches a placeholder that registryAus did not fill, for
    // example one with a misspelled name.
    EXPECT_EQ((e.satz + e.schritt).find_first_of("{}"), std::string::npos);
    EXPECT_EQ((e.satz + e.schritt).find("ß"), std::string::npos) << "the catalog writes ss";
    // The space keeps the last word of the sentence from running into the first word of the step
    // and forming one longer name.
    EXPECT_TRUE(fremdeWerkzeuge(e.satz + " " + e.schritt).empty());
  }
}

// Each case differs from a known code only by case, surrounding whitespace, a line break, a
// failure word suchen does not translate, the bare prefix, or nothing at all. Only the exact code
// is found.
TEST(Katalog, LookupsAreExact) {
  const Katalog k = gebaut();
  const struct {
    std::string_view code;
    bool gefunden;
  } faelle[] = {
      {"TVK_UNAUTHENTICATED", true},
      {"tvk_unauthenticated", false},
      {" TVK_UNAUTHENTICATED", false},
      {"TVK_UNAUTHENTICATED ", false},
      {"TVK_UNAUTHENTICATED\n", false},
      {"build_failed", false},
      {"TVK_", false},
      {"", false},
  };
  for (const auto& f : faelle) EXPECT_EQ(k.suchen(f.code) != nullptr, f.gefunden) << f.code;
}

TEST(Katalog, UmsetzungKnowsExactlyTwoWords) {
  const Katalog k = gebaut();
  EXPECT_EQ(k.umsetzen("build_failed"), "TVK_BUILD_FAILED");
  EXPECT_EQ(k.umsetzen("build_timeout"), "TVK_BUILD_TIMEOUT");
  // Near misses of the two words give nothing: the upper-case form, a trailing space, the code
  // itself, a fragment and the empty string. The code "TVK_BUILD_FAILED" is not a word, so
  // schrittFuer must look it up unchanged.
  for (std::string_view wort : {"BUILD_FAILED", "build_failed ", "TVK_BUILD_FAILED", "failed", ""})
    EXPECT_EQ(k.umsetzen(wort), std::nullopt) << wort;
}

// Covers both paths through schrittFuer. The two words are translated, codes pass unchanged, and
// both a code without a step and an unknown or empty code give an empty view.
TEST(Katalog, SchrittFuerPassesTheCodeThroughTheUmsetzung) {
  const Katalog k = gebaut();
  // The expected steps are taken from the catalog itself, so this test checks the routing and not
  // the wording.
  const std::string_view buildFehlgeschlagen = k.suchen("TVK_BUILD_FAILED")->schritt;
  const std::string_view buildZuLang = k.suchen("TVK_BUILD_TIMEOUT")->schritt;
  const std::string_view appFehlt = k.suchen("TVK_APP_NOT_FOUND")->schritt;
  // A non-empty step makes this case tell a found entry apart from the empty fallback.
  ASSERT_FALSE(appFehlt.empty());
  const struct {
    std::string_view code, schritt;
  } faelle[] = {
      {"build_failed", buildFehlgeschlagen},
      {"build_timeout", buildZuLang},
      {"TVK_BUILD_FAILED", buildFehlgeschlagen},
      {"TVK_APP_NOT_FOUND", appFehlt},
      {"TVK_CONNECTION_REQUIRED", ""},
      {"TVK_NOT_FOUND", ""},
      {"TVK_GIBT_ES_NICHT", ""},
      {"", ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(k.schrittFuer(f.code), f.schritt) << f.code;
}

// The first case repeats TVK_A across groups, and the refusal comes only after TVK_B and TVK_C
// were inserted. The second repeats TVK_D inside one group, which is refused before group "eins"
// is read. In both cases the message names the repeated code.
TEST(Katalog, ACodeFoundTwiceIsRefused) {
  const internal::Zeile eins[] = {{"TVK_A", "A.", "a"}, {"TVK_B", "B.", "b"}};
  const internal::Zeile zwei[] = {{"TVK_C", "C.", "c"}, {"TVK_A", "A noch einmal.", "a"}};
  const internal::Zeile doppeltInnen[] = {{"TVK_D", "D.", "d"}, {"TVK_D", "D.", "d"}};
  const struct {
    std::vector<internal::Gruppe> gruppen;
    std::string fehler;
  } faelle[] = {
      {{{"eins", eins}, {"zwei", zwei}}, "fehler: TVK_A steht zweimal in der Registry"},
      {{{"innen", doppeltInnen}, {"eins", eins}}, "fehler: TVK_D steht zweimal in der Registry"},
  };
  for (const auto& f : faelle) {
    auto r = internal::registryAus(f.gruppen, kPortal);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().nachricht(), f.fehler);
  }
  // The same rows without a repeat build fine, so the refusals above come from the duplicate
  // alone.
  auto ohneDoppelte = internal::registryAus({{{"eins", eins}}}, kPortal);
  ASSERT_TRUE(ohneDoppelte.has_value());
  EXPECT_EQ(ohneDoppelte->size(), 2u);
}

// Each placeholder is replaced every time it occurs, including a repeat after the other
// placeholder. With "P" and "S", the step becomes "Geh zu P, dann zu S und nochmal P."
TEST(Katalog, PortalAddressesAreFilledWhereverTheyAppear) {
  const internal::Zeile zeilen[] = {
      {"TVK_X", "X.", "Geh zu {portal}, dann zu {schluesselseite} und nochmal {portal}."}};
  auto r = internal::registryAus({{{"x", zeilen}}}, Portal{"P", "S"});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->at("TVK_X").schritt, "Geh zu P, dann zu S und nochmal P.");
}

}  // namespace
}  // namespace tavik::fehlerkatalog
