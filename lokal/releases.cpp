// Deploys: upload addresses for bundles, numbered releases that move through their phases and
// fail with a real error when the project file or the bundle cannot work, the release history,
// the difference between two releases, and rollback; and the test control's script for how the
// next release ends.

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "lokal/familien.h"

namespace tavik::lokal {

namespace {

// One MiB in bytes. It backs the 10 and 100 MiB max_body limits, the 128 MiB floor for processes
// without memory, and the 1024 MiB (1Gi) volume minimum.
constexpr int64_t kMi = 1024 * 1024;

// HMAC-SHA256 over "key\nexpiry" with the platform secret, hex-encoded two lowercase digits per
// byte, so 64 characters. uploadGueltig recomputes it the same way, so both sides must format the
// expiry identically as whole seconds.
std::string signatur(const Plattform& p, const std::string& key, int64_t ablauf) {
  std::string daten = fmt::format("{}\n{}", key, ablauf);
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), p.geheimnis.data(), static_cast<int>(p.geheimnis.size()),
       reinterpret_cast<const unsigned char*>(daten.data()), daten.size(), d, &n);
  std::string s;
  for (unsigned int i = 0; i < n; ++i) s += fmt::format("{:02x}", d[i]);
  return s;
}

// Every failure built here derives its next step from its code, so the code alone decides what the
// user is told to do.
Fehlschlag fehler(std::string code, std::string text) {
  Fehlschlag f;
  f.errorCode = std::move(code);
  f.error = std::move(text);
  f.nextStep = schrittFuer(f.errorCode);
  return f;
}

// An exact file-name lookup in the bundle's name set.
bool istQuelle(const Buendel& b, std::string_view name) {
  return b.namen.count(std::string(name)) > 0;
}

// The image rule: a reference names a tag or a digest, never "whatever is latest".
std::optional<Fehlschlag> abbildPruefen(const std::string& bild, const std::string& prozess) {
  // The prefix is empty for the project-level image, so its messages name no process.
  std::string wo = prozess.empty() ? "" : fmt::format("Prozess «{}»: ", prozess);
  if (bild.find_first_of(" \t\n") != std::string::npos)
    return fehler("TVK_APP_INVALID_IMAGE",
                  fmt::format("{}image «{}» enthält Leerzeichen", wo, bild));
  // Only the segment after the last '/' is inspected, so a registry port is not taken for a tag.
  // Example: "reg:5000/app" leaves "app", which has no ':' and is rejected. "reg:5000/app:1.4"
  // leaves "app:1.4" and passes.
  std::string letztes = bild.substr(bild.rfind('/') == std::string::npos ? 0 : bild.rfind('/') + 1);
  if (letztes.find(':') == std::string::npos && letztes.find("@sha256:") == std::string::npos)
    return fehler("TVK_APP_INVALID_IMAGE",
                  fmt::format("{}image «{}» nennt keinen Stand: ohne Tag oder Digest gilt :latest",
                              wo, bild));
  return std::nullopt;
}

// Checks run in a fixed order, and the first failure is returned. pfade carries path→process name
// across calls for one project, so duplicate routes are caught across processes. Only public web
// processes register a path.
std::optional<Fehlschlag> prozessPruefen(const Prozess& p,
                                         std::map<std::string, std::string>& pfade) {
  std::string wo = fmt::format("Prozess «{}»: ", p.name);
  if (!p.image.empty())
    if (auto f = abbildPruefen(p.image, p.name)) return f;
  std::string art = p.art();
  // Cron and release processes have nothing to start without a command. Web and worker processes
  // may rely on what the build provides.
  if ((art == "cron" || art == "release") && p.command.empty())
    return fehler("TVK_BUILD_NO_START_COMMAND",
                  fmt::format("{}ein {}-Prozess braucht einen command", wo, art));
  // Port 0 is allowed and simply makes a worker, as art() treats ports below 1.
  if (p.port < 0 || p.port > 65535)
    return fehler("TVK_BUILD_INVALID_PORT",
                  fmt::format("{}port {} liegt ausserhalb 0..65535", wo, p.port));
  if (!p.volume.empty()) {
    if (!p.volume.starts_with("/"))
      return fehler("TVK_BUILD_INVALID_VOLUME",
                    fmt::format("{}volume «{}» ist kein absoluter Pfad", wo, p.volume));
    // Rejects "/" and any path starting with "/tmp", including "/tmpdata".
    if (p.volume == "/" || p.volume.starts_with("/tmp"))
      return fehler(
          "TVK_BUILD_INVALID_VOLUME",
          fmt::format("{}volume «{}» ist nicht erlaubt: / und /tmp sind belegt", wo, p.volume));
    // volume_size is only checked when a volume is set.
    if (!p.volumeSize.empty() && !mengeLesen(p.volumeSize))
      return fehler("TVK_BUILD_INVALID_VOLUME",
                    fmt::format("{}volume_size «{}» ist keine Grösse wie 1Gi", wo, p.volumeSize));
  }
  if (!p.maxBody.empty()) {
    // max_body only applies to a routed process: a public web one.
    if (art != "web" || p.internal)
      return fehler("TVK_BUILD_INVALID_MAX_BODY",
                    fmt::format("{}max_body wirkt nur an einem Prozess mit port und path", wo));
    if (p.streaming)
      return fehler("TVK_BUILD_INVALID_MAX_BODY",
                    fmt::format("{}max_body und streaming schliessen sich aus", wo));
    auto m = mengeLesen(p.maxBody);
    if (!m)
      return fehler("TVK_BUILD_INVALID_MAX_BODY",
                    fmt::format("{}max_body «{}» ist keine Grösse", wo, p.maxBody));
    // Bounds are inclusive. "10Mi" and "100Mi" pass, "5Mi" fails as too small, and "200Mi" fails
    // with the distinct TOO_LARGE code.
    if (*m < 10 * kMi)
      return fehler(
          "TVK_BUILD_INVALID_MAX_BODY",
          fmt::format("{}max_body «{}» ist kleiner als die Vorgabe von 10 MiB", wo, p.maxBody));
    if (*m > 100 * kMi)
      return fehler(
          "TVK_BUILD_MAX_BODY_TOO_LARGE",
          fmt::format("{}max_body «{}» ist grösser als die Obergrenze von 100 MiB", wo, p.maxBody));
  }
  if (art == "web") {
    if (!p.internal) {
      if (p.path.empty())
        return fehler(
            "TVK_BUILD_MISSING_ROUTE_PATH",
            fmt::format("{}ein Prozess mit port braucht einen path, oder internal: true", wo));
      if (!p.path.starts_with("/"))
        return fehler("TVK_RELEASE_INVALID_PROJECT_CONFIG",
                      fmt::format("{}path «{}» muss mit / beginnen", wo, p.path));
      // The process listed first keeps the path, and the later one is reported with its name.
      if (auto belegt = pfade.find(p.path); belegt != pfade.end())
        return fehler("TVK_BUILD_DUPLICATE_ROUTE_PATH",
                      fmt::format("{}path «{}» ist schon von Prozess «{}» belegt", wo, p.path,
                                  belegt->second));
      pfade[p.path] = p.name;
    } else if (!p.path.empty()) {
      return fehler(
          "TVK_INTERNAL_WITH_PATH",
          fmt::format("{}internal und path zusammen: ein interner Dienst hat keine Route", wo));
    }
  }
  if (art == "cron") {
    if (!cronGueltig(p.schedule))
      return fehler("TVK_BUILD_INVALID_SCHEDULE",
                    fmt::format("{}schedule «{}» ist kein gültiger Cron-Ausdruck", wo, p.schedule));
    // Empty values cannot reach here from projektLesen, because it defaults timezone and
    // concurrency for cron processes.
    if (!zoneBekannt(p.timezone))
      return fehler("TVK_BUILD_INVALID_SCHEDULE",
                    fmt::format("{}timezone «{}» ist unbekannt", wo, p.timezone));
    if (p.concurrency != "forbid" && p.concurrency != "allow" && p.concurrency != "replace")
      return fehler("TVK_BUILD_INVALID_CONCURRENCY",
                    fmt::format("{}concurrency «{}» ist keins von forbid, allow, replace", wo,
                                p.concurrency));
  }
  return std::nullopt;
}

// What the platform finds wrong with a release before it builds, in the order it looks.
std::optional<Fehlschlag> pruefen(const Projekt& pr, const Buendel* b) {
  if (pr.size != "s" && pr.size != "m" && pr.size != "l")
    return fehler("TVK_BUILD_INVALID_SIZE",
                  fmt::format("size «{}» ist keins von s, m, l", pr.size));
  // "login" gets its own code and is checked before the general access-mode check.
  if (pr.accessMode == "login")
    return fehler("TVK_APP_ACCESS_MODE_NOT_AVAILABLE",
                  "access_mode «login» ist noch nicht gebaut: die App wäre trotzdem öffentlich "
                  "erreichbar");
  if (!pr.accessMode.empty() && pr.accessMode != "link" && pr.accessMode != "public")
    return fehler("TVK_APP_INVALID_ACCESS_MODE",
                  fmt::format("access_mode «{}» ist keins von link, public", pr.accessMode));
  if (!pr.image.empty())
    if (auto f = abbildPruefen(pr.image, "")) return f;
  std::map<std::string, std::string> pfade;
  for (const Prozess& p : pr.prozesse)
    if (auto f = prozessPruefen(p, pfade)) return f;
  // An egress target only needs a ':' somewhere. The port is not parsed.
  for (const std::string& e : pr.egress)
    if (e.find(':') == std::string::npos)
      return fehler("TVK_RELEASE_INVALID_PROJECT_CONFIG",
                    fmt::format("egress-Ziel «{}» braucht die Form host:port", e));
  // Only processes where dauerhaft() holds count. Fixed memory is summed, and processes without
  // memory share the rest equally, with a floor of 128 MiB each.
  int64_t budget = budgetFuer(pr.size), fest = 0;
  int offen = 0;
  for (const Prozess& p : pr.prozesse) {
    if (!p.dauerhaft()) continue;
    if (p.memory.empty()) {
      ++offen;
      continue;
    }
    auto m = mengeLesen(p.memory);
    if (!m || *m <= 0)
      return fehler(
          "TVK_RELEASE_INVALID_PROJECT_CONFIG",
          fmt::format("Prozess «{}»: memory «{}» ist keine Grösse wie 256Mi", p.name, p.memory));
    fest += *m;
  }
  // Worked example with a budget of 1024 MiB. Fixed 512Mi and two open processes give (1024−512)/2
  // = 256 MiB each, a sum of 1024, which passes. Fixed 1000Mi with two open gives 12 MiB each,
  // which is raised to 128, a sum of 1256, which fails. With no open processes the sum is just the
  // fixed total.
  int64_t summe = fest + offen * std::max<int64_t>(128 * kMi, offen ? (budget - fest) / offen : 0);
  if (summe > budget)
    return fehler("TVK_BUILD_BUDGET_EXCEEDED",
                  fmt::format("die Prozesse fordern zusammen {}, die Stufe «{}» deckt {}",
                              mengeText(summe), pr.size, mengeText(budget)));
  // Without a bundle, or for an image-only project, the bundle checks are skipped entirely.
  if (b == nullptr || !pr.brauchtBuild()) return std::nullopt;

  // A Dockerfile takes precedence over package.json and the other marker files.
  if (b->dockerfile) {
    bool from = false;
    size_t pos = 0;
    const std::string& d = *b->dockerfile;
    while (pos < d.size()) {
      size_t ende = d.find('\n', pos);
      std::string zeile = d.substr(pos, ende == std::string::npos ? std::string::npos : ende - pos);
      size_t a = zeile.find_first_not_of(" \t");
      // A line counts when its first non-blank five characters, uppercased, are "FROM ". Thus
      // "from node" counts, but "FROM\tnode" and "# FROM x" do not.
      if (a != std::string::npos && zeile.size() >= a + 5) {
        std::string wort = zeile.substr(a, 5);
        for (char& c : wort) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (wort == "FROM ") from = true;
      }
      if (ende == std::string::npos) break;
      pos = ende + 1;
    }
    if (!from)
      return fehler("TVK_BUILD_DOCKERFILE_INVALID", "Das Dockerfile hat keine FROM-Zeile.");
    return std::nullopt;
  }
  if (b->packageJson) {
    auto pj = basis::jsonLesen(*b->packageJson);
    // A parse error is appended to the message. Valid JSON that is not an object gets the message
    // without a suffix.
    if (!pj || !pj->is_object())
      return fehler("TVK_BUILD_FAILED", fmt::format("package.json ist kein gültiges JSON-Objekt{}",
                                                    pj ? "" : ": " + pj.error().nachricht()));
    const Json* node = nullptr;
    if (auto e = pj->find("engines"); e != pj->end() && e->is_object())
      if (auto n = e->find("node"); n != e->end() && n->is_string()) node = &*n;
    if (node != nullptr) {
      std::string v = node->get<std::string>();
      size_t z = v.find_first_of("0123456789");
      // The major version is the first run of digits: ">=18.0" gives 18 and "^20" gives 20. A
      // value with no digit gives 0 and is rejected. The check runs only when engines.node is a
      // string.
      int major = z == std::string::npos ? 0 : std::atoi(v.c_str() + z);
      if (major < 16 || major > 22)
        return fehler(
            "TVK_BUILD_NODE_VERSION",
            fmt::format("package.json verlangt Node «{}», gebaut wird mit Node 16 bis 22", v));
    }
    bool start = false;
    if (auto s = pj->find("scripts"); s != pj->end() && s->is_object())
      start = s->contains("start");
    // A start script or server.js/index.js is needed only if some long-running process is built
    // from the bundle without its own command.
    bool ohneBefehl = std::any_of(pr.prozesse.begin(), pr.prozesse.end(), [](const Prozess& p) {
      return p.dauerhaft() && p.image.empty() && p.command.empty();
    });
    if (ohneBefehl && !start && !istQuelle(*b, "server.js") && !istQuelle(*b, "index.js"))
      return fehler("TVK_BUILD_FAILED",
                    "package.json hat kein Skript `start`, und weder server.js noch index.js liegt "
                    "bei — der Build weiss nicht, was er starten soll.");
    return std::nullopt;
  }
  // Any one of these files is enough to let the build proceed.
  for (std::string_view quelle : {"requirements.txt", "pyproject.toml", "go.mod", "Gemfile",
                                  "composer.json", "index.html", "Cargo.toml", "pom.xml"})
    if (istQuelle(*b, quelle)) return std::nullopt;
  return fehler("TVK_BUILD_FAILED",
                "Im Bündel fehlt, woraus Tavik baut: ein Dockerfile, eine package.json, "
                "requirements.txt, pyproject.toml, go.mod, Gemfile, composer.json oder eine "
                "index.html.");
}

// Only the newest release is looked at. The four intermediate states count as still running, while
// final states do not.
bool laeuftNoch(Plattform& p, const App& app) {
  const Release* n = app.neuestes();
  if (n == nullptr) return false;
  std::string s = p.stand(*n);
  return s == "building" || s == "built" || s == "migrating" || s == "smoking";
}

void buendelAnfordern(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  Plattform& p = a.p;
  Zeitpunkt jetzt = p.uhr.jetzt();
  // Expired bundles that were never uploaded are dropped on each request. Uploaded ones stay
  // regardless of expiry, because releases may still name them.
  std::erase_if(p.buendel,
                [&](const auto& b) { return !b.second.hochgeladen && b.second.bis < jetzt; });
  Buendel b;
  b.key = "bdl_" + zufallsHex(12);
  b.app = app->slug;
  // The address stays valid for one hour. The expiry is truncated to whole seconds, and the same
  // value goes into the URL and the signature.
  b.bis = jetzt + std::chrono::hours(1);
  int64_t ablauf =
      std::chrono::duration_cast<std::chrono::seconds>(b.bis.time_since_epoch()).count();
  b.signatur = signatur(p, b.key, ablauf);
  std::string url = fmt::format("{}/buendel/{}?ablauf={}&signatur={}", p.objektAdresse, b.key,
                                ablauf, b.signatur);
  Json antwort = {{"bundle_key", b.key}, {"upload_url", url}, {"expires_at", zeitText(b.bis)}};
  // The response is built before b is moved into the map.
  p.buendel[b.key] = std::move(b);
  a.json(201, antwort);
}

// Checks in order: project_config, parsing, bundle_key, app id, the bundle, a running deploy. A
// failing pruefen does not reject the request: the release is still created with the failure
// attached and answered with 201.
void releaseStarten(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  auto body = a.objekt();
  if (!body) return;
  Plattform& p = a.p;
  const Json* pc = basis::feldSuchen(*body, "project_config");
  if (pc == nullptr || pc->is_null())
    return a.ablehnen(400, "TVK_RELEASE_PROJECT_CONFIG_REQUIRED",
                      "Ohne project_config weiss Tavik nicht, was laufen soll.");
  auto projekt = projektLesen(*pc);
  if (!projekt)
    return a.ablehnen(400, "TVK_RELEASE_INVALID_PROJECT_CONFIG", projekt.error().nachricht());
  // An empty bundle key is treated as no bundle.
  auto key = basis::leseText(*body, "bundle_key", "release.bundle_key");
  if (!key) return a.ablehnen(400, "TVK_INVALID_BODY", key.error().nachricht());
  // The id is compared only when the file names one.
  if (!projekt->id.empty() && projekt->id != app->id)
    return a.ablehnen(
        409, "TVK_APP_ID_MISMATCH",
        fmt::format("Die tavik.json nennt die Kennung einer anderen App als «{}».", app->slug));
  const Buendel* b = nullptr;
  if (projekt->brauchtBuild()) {
    if (key->empty())
      return a.ablehnen(
          400, "TVK_BUNDLE_KEY_REQUIRED",
          "Dieses Projekt wird gebaut und braucht ein hochgeladenes Bündel (bundle_key).");
    auto it = p.buendel.find(*key);
    if (it == p.buendel.end())
      return a.ablehnen(404, "TVK_BUNDLE_NOT_FOUND", "Dieses Bündel kennt Tavik nicht.");
    if (it->second.app != app->slug)
      return a.ablehnen(400, "TVK_BUNDLE_INVALID_KEY",
                        fmt::format("Das Bündel gehört zur App «{}».", it->second.app));
    // A known but not-yet-uploaded bundle answers 409, reusing the NOT_FOUND code.
    if (!it->second.hochgeladen)
      return a.ablehnen(409, "TVK_BUNDLE_NOT_FOUND",
                        "Das Bündel wurde noch nicht hochgeladen — erst der PUT an upload_url, "
                        "dann das Release.");
    b = &it->second;
  } else if (!key->empty()) {
    return a.ablehnen(400, "TVK_RELEASE_BUNDLE_NOT_NEEDED",
                      "Die tavik.json nennt ein fertiges Abbild; ein Bündel wird nicht gebaut.");
  }
  // This comes after the bundle checks, so bundle errors are reported even while a deploy runs.
  if (laeuftNoch(p, *app))
    return a.ablehnen(409, "TVK_RELEASE_DEPLOY_IN_PROGRESS",
                      fmt::format("Release r{} von «{}» läuft noch; warte, bis es durch ist.",
                                  app->neuestes()->seq, app->slug));
  Json hinweise = Json::array();
  // Notes report that app-level overrides win over the file. They never block the release.
  if (!app->zugang.empty() && !projekt->accessMode.empty() && projekt->accessMode != app->zugang)
    hinweise.push_back({{"code", "TVK_ACCESS_MODE_AUS_DATEI_GILT_NICHT"},
                        {"text", fmt::format("access_mode «{}» aus der tavik.json gilt nicht: "
                                             "`tavik_access_mode` hat «{}» gesetzt, bis die "
                                             "Übersteuerung zurückgenommen ist.",
                                             projekt->accessMode, app->zugang)}});
  if (!app->groesse.empty() && app->groesse != projekt->size)
    hinweise.push_back({{"code", "TVK_SIZE_AUS_DATEI_GILT_NICHT"},
                        {"text", fmt::format("size «{}» aus der tavik.json gilt nicht: "
                                             "`tavik_scale` hat «{}» gesetzt.",
                                             projekt->size, app->groesse)}});
  // An unreadable size counts as 0 and also produces the note. Example: "512Mi" is below 1024 MiB,
  // so the process gets 1Gi.
  for (const Prozess& z : projekt->prozesse)
    if (!z.volume.empty() && !z.volumeSize.empty() &&
        mengeLesen(z.volumeSize).value_or(0) < 1024 * kMi)
      hinweise.push_back({{"code", "TVK_VOLUME_MINIMUM"},
                          {"text", fmt::format("Das Volume von {} bekommt 1Gi statt {}: kleiner "
                                               "vergibt Tavik keine.",
                                               z.name, z.volumeSize)}});
  auto fehlschlag = pruefen(*projekt, b);
  // The release exists even if pruefen found a failure. The failure is attached afterwards, before
  // fortschreiben advances the app.
  Release& r = p.releaseStarten(*app, *pc, *projekt, *key, a.wer.wer(p));
  if (fehlschlag) r.fehlschlag = std::move(fehlschlag);
  p.fortschreiben(*app);
  a.json(201, {{"seq", r.seq}, {"status", p.stand(r)}, {"notes", hinweise}});
}

Json releaseZeile(Plattform& p, const App& app, const Release& r) {
  Json z = {{"seq", r.seq},
            {"status", p.stand(r)},
            {"created_at", zeitText(r.start)},
            {"by", r.von},
            {"image_digest", "sha256:" + r.digest},
            {"active", r.seq == app.aktiv},
            {"can_rollback", r.warAktiv && r.seq != app.aktiv}};
  // An error is shown only when the release has a failure and its state is "failed".
  if (r.fehlschlag && p.stand(r) == "failed") {
    z["error"] = r.fehlschlag->error;
    z["error_code"] = r.fehlschlag->errorCode;
  }
  return z;
}

void verlauf(Aufruf& a) {
  App* app = a.app(true);
  if (app == nullptr) return;
  Json liste = Json::array();
  // Lists releases newest-first, the reverse of their stored order.
  for (auto it = app->releases.rbegin(); it != app->releases.rend(); ++it)
    liste.push_back(releaseZeile(a.p, *app, *it));
  a.json(200, {{"releases", liste}});
}

// At most nine digits, so the value always fits an int. Signs and other characters are rejected,
// zero is rejected, and leading zeros are allowed: "007" gives 7.
std::optional<int> nummer(std::string_view t) {
  if (t.empty() || t.size() > 9) return std::nullopt;
  int n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n > 0 ? std::optional<int>(n) : std::nullopt;
}

// Flattens nested objects into dotted keys. Arrays, scalars and empty objects become leaves.
// Strings are stored raw, everything else as JSON text. Example:
// {"processes":{"web":{"port":8080}}} gives "processes.web.port" → "8080".
void flach(const Json& j, const std::string& vor, std::map<std::string, std::string>& aus) {
  if (j.is_object() && !j.empty()) {
    for (const auto& [k, v] : j.items()) flach(v, vor.empty() ? k : vor + "." + k, aus);
  } else if (!vor.empty()) {
    aus[vor] = j.is_string() ? j.get<std::string>() : basis::jsonText(j);
  }
}

// a.teile[1] is the release number from the path, and the query's gegen is the older side.
void vergleich(Aufruf& a) {
  App* app = a.app(true);
  if (app == nullptr) return;
  auto seq = nummer(a.teile[1]);
  if (!seq)
    return a.ablehnen(400, "TVK_RELEASE_INVALID_SEQ",
                      fmt::format("«{}» ist keine Releasenummer.", a.teile[1]));
  if (!a.abfrage.count("gegen"))
    return a.ablehnen(400, "TVK_RELEASE_COMPARE_MISSING", "Womit vergleichen? `gegen` fehlt.");
  auto gegen = nummer(a.abfrage["gegen"]);
  if (!gegen)
    return a.ablehnen(400, "TVK_RELEASE_INVALID_SEQ",
                      fmt::format("«{}» ist keine Releasenummer.", a.abfrage["gegen"]));
  const Release* neu = app->release(*seq);
  const Release* alt = app->release(*gegen);
  // The message names whichever release is missing, checking the newer one first.
  if (neu == nullptr || alt == nullptr)
    return a.ablehnen(
        404, "TVK_RELEASE_NOT_FOUND",
        fmt::format("Release r{} gibt es für «{}» nicht.", neu ? *gegen : *seq, app->slug));
  std::map<std::string, std::string> vorher, nachher;
  flach(alt->config, "", vorher);
  flach(neu->config, "", nachher);
  std::set<std::string> felder;
  for (auto& [k, _] : vorher) felder.insert(k);
  for (auto& [k, _] : nachher) felder.insert(k);
  Json aenderungen = Json::array();
  for (const std::string& f : felder)
    if (vorher[f] != nachher[f])
      aenderungen.push_back({{"field", f}, {"before", vorher[f]}, {"after", nachher[f]}});
  // An image change is reported only when both the digest and the bundle key differ, shown by the
  // first 12 hex digits.
  if (alt->digest != neu->digest && alt->bundleKey != neu->bundleKey)
    aenderungen.push_back({{"field", "abbild"},
                           {"before", "sha256:" + alt->digest.substr(0, 12)},
                           {"after", "sha256:" + neu->digest.substr(0, 12)}});
  a.json(200, {{"from_seq", *gegen}, {"to_seq", *seq}, {"changes", aenderungen}});
}

void zurueck(Aufruf& a) {
  App* app = a.app();
  if (app == nullptr) return;
  Plattform& p = a.p;
  int ziel = 0;
  // An empty body means automatic choice. A given seq is clamped to 0..2^30, and 0 or a negative
  // value also means automatic.
  if (!a.req.body.empty()) {
    auto body = a.objekt();
    if (!body) return;
    auto seq = basis::leseGanz(*body, "seq", "rollback.seq");
    if (!seq) return a.ablehnen(400, "TVK_INVALID_BODY", seq.error().nachricht());
    ziel = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(*seq, 1 << 30)));
  }
  if (laeuftNoch(p, *app))
    return a.ablehnen(409, "TVK_RELEASE_DEPLOY_IN_PROGRESS",
                      "Ein Release läuft gerade; ein Rollback geht erst, wenn es durch ist.");
  Release* aktuell = app->release(app->aktiv);
  if (aktuell == nullptr)
    return a.ablehnen(
        409, "TVK_RELEASE_NO_ROLLBACK_TARGET",
        fmt::format("«{}» hat kein laufendes Release — es gibt nichts zurückzustellen.",
                    app->slug));
  Release* r = nullptr;
  if (ziel > 0) {
    r = app->release(ziel);
    if (r == nullptr)
      return a.ablehnen(404, "TVK_RELEASE_NOT_FOUND",
                        fmt::format("Release r{} gibt es für «{}» nicht.", ziel, app->slug));
    if (r == aktuell)
      return a.ablehnen(409, "TVK_RELEASE_INVALID_ROLLBACK_TARGET",
                        fmt::format("r{} läuft schon.", ziel));
    if (!r->warAktiv)
      return a.ablehnen(409, "TVK_RELEASE_INVALID_ROLLBACK_TARGET",
                        fmt::format("r{} war nie live — auf einen Stand, der nie lief, geht kein "
                                    "Rollback.",
                                    ziel));
  } else {
    // Keeps the last release in stored order that was live and has a lower seq than the current
    // one.
    for (Release& x : app->releases)
      if (x.warAktiv && x.seq < aktuell->seq) r = &x;
    if (r == nullptr)
      return a.ablehnen(
          409, "TVK_RELEASE_NO_ROLLBACK_TARGET",
          fmt::format("Vor r{} war kein Release von «{}» live.", aktuell->seq, app->slug));
  }
  // Swaps the superseded flags and the active pointer, then opens a restart window of one platform
  // tick.
  aktuell->abgeloest = true;
  r->abgeloest = false;
  app->aktiv = r->seq;
  Zeitpunkt jetzt = p.uhr.jetzt();
  app->neustartBis = jetzt + p.takt;
  p.loggen(*app, jetzt, "tavik", "",
           fmt::format("Rollback von r{} auf r{} ({})", aktuell->seq, r->seq, a.wer.wer(p)));
  a.json(200, {{"seq", r->seq}, {"status", "active"}, {"previous", aktuell->seq}});
}

// A process name as a project file may carry one: lower-case letters, digits and "-".
bool prozessnameGut(std::string_view name) {
  // 1 to 63 characters: lowercase ASCII letters, digits and '-'.
  return !name.empty() && name.size() <= 63 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The test control's script for the next release of an app: it fails in `phase`, stays in it
// (`haengen`; with `ms` only that long), or goes live with the process `nie_bereit` never ready
// (for the reason `grund`).
void naechstesRelease(Aufruf& a) {
  auto body = a.objekt();
  if (!body) return;
  std::string slug = body->value("app", "");
  auto it = a.p.apps.find(slug);
  if (it == a.p.apps.end()) return a.ablehnen(404, "TVK_APP_NOT_FOUND", "Diese App gibt es nicht.");
  App& app = it->second;
  // A script is either a hang or a failure. Each branch clears the other, so only one applies to
  // the next release.
  if (body->contains("nie_bereit")) {
    std::string prozess = body->value("nie_bereit", "");
    if (!prozessnameGut(prozess))
      return a.ablehnen(400, "TVK_INVALID_BODY",
                        "nie_bereit nennt einen Prozess: Kleinbuchstaben, Ziffern und -.");
    app.naechsterFehlschlag.reset();
    app.naechsterHaenger =
        Haenger{.phase = "", .prozess = prozess, .grund = body->value("grund", "")};
    return a.json(200,
                  {{"app", slug}, {"nie_bereit", prozess}, {"grund", app.naechsterHaenger->grund}});
  }
  // The phase defaults to "migrating". The final states are not accepted here.
  std::string phase = body->value("phase", "migrating");
  if (phase != "building" && phase != "built" && phase != "migrating" && phase != "smoking")
    return a.ablehnen(400, "TVK_INVALID_BODY",
                      "phase ist building, built, migrating oder smoking.");
  // With ms 0 the release hangs in the phase with no time limit. The response omits ms in that
  // case.
  if (body->value("haengen", false)) {
    int64_t ms = body->value("ms", int64_t{0});
    if (ms < 0) return a.ablehnen(400, "TVK_INVALID_BODY", "ms ist nicht negativ.");
    app.naechsterFehlschlag.reset();
    app.naechsterHaenger =
        Haenger{.phase = phase, .prozess = "", .grund = "", .dauer = milliseconds(ms)};
    Json antwort = {{"app", slug}, {"phase", phase}, {"haengen", true}};
    if (ms > 0) antwort["ms"] = ms;
    return a.json(200, antwort);
  }
  Fehlschlag f;
  f.phase = phase;
  // Unset fields fall back to a migration failure with exit 1. The next step is derived from the
  // chosen code unless one is given.
  f.errorCode = body->value("error_code", "TVK_MIGRATION_FAILED");
  f.error = body->value("error", "Der Freigabeschritt endete mit Exit 1.");
  f.nextStep = body->value("next_step", schrittFuer(f.errorCode));
  f.unsere = body->value("ours", false);
  app.naechsterHaenger.reset();
  app.naechsterFehlschlag = f;
  a.json(200, {{"app", slug}, {"phase", f.phase}, {"error_code", f.errorCode}});
}

}  // namespace

void releaseRouten(Router& r) {
  // Writing routes need management rights and a reason, and reading routes need read rights. Both
  // resolve the app from the path.
  RoutenArt schreiben{.schutz = Schutz::verwalten, .begruendung = true, .app = true};
  RoutenArt lesen{.schutz = Schutz::lesen, .app = true};
  r.add(Ziel::steuerebene, "POST", "/v1/apps/{}/bundles", schreiben, buendelAnfordern);
  r.add(Ziel::steuerebene, "POST", "/v1/apps/{}/releases", schreiben, releaseStarten);
  r.add(Ziel::steuerebene, "GET", "/v1/apps/{}/releases", lesen, verlauf);
  r.add(Ziel::steuerebene, "GET", "/v1/apps/{}/releases/{}/diff", lesen, vergleich);
  r.add(Ziel::steuerebene, "POST", "/v1/apps/{}/rollback", schreiben, zurueck);
  // The test control route is not tied to an app and needs control-level protection. The app comes
  // from the body instead.
  r.add(Ziel::steuerebene, "POST", "/_lokal/fehlschlag", {.schutz = Schutz::steuerung},
        naechstesRelease);
}

// Shared with the object store: whether an upload address is genuine and still valid.
bool uploadGueltig(const Plattform& p, const std::string& key, const std::string& ablauf,
                   const std::string& sig, Zeitpunkt jetzt) {
  char* ende = nullptr;
  // The expiry must be a complete decimal number. Trailing characters or an empty string fail.
  long long bis = std::strtoll(ablauf.c_str(), &ende, 10);
  if (ablauf.empty() || *ende != '\0') return false;
  std::string soll = signatur(p, key, bis);
  // Lengths are compared first because CRYPTO_memcmp compares a fixed length. It then compares in
  // constant time.
  if (sig.size() != soll.size() || CRYPTO_memcmp(sig.data(), soll.data(), soll.size()) != 0)
    return false;
  // Valid up to and including the expiry second.
  return std::chrono::duration_cast<std::chrono::seconds>(jetzt.time_since_epoch()).count() <= bis;
}

}  // namespace tavik::lokal
