// Apps and their identity: creating or claiming an app by slug (`expect_new`, `adopt`, `id`),
// listing the account's apps and looking one up.

#include <fmt/format.h>

#include "lokal/familien.h"

namespace tavik::lokal {

namespace {

// Lower case letters, digits and hyphens, 3 to 30 characters, starting with a letter and not
// ending in a hyphen.
bool slugGut(std::string_view s) {
  // The size test runs first, so front() and back() are only read on a non-empty string. "ab"
  // fails on its length, "Laden" on its first letter and "laden-" on its last character.
  if (s.size() < 3 || s.size() > 30 || s.front() < 'a' || s.front() > 'z' || s.back() == '-')
    return false;
  // Every character, the first included, must be a lower case letter, a digit or a hyphen. Hyphens
  // inside the slug pass, even two in a row as in "a--b".
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The short record of an existing app that a refused creation carries.
Json bestehend(Plattform& p, App& app) {
  // Takes the full outward record but keeps only slug, created_at and url, plus those of the three
  // optional keys that are present. A refused creation therefore shows just enough to recognise
  // the existing app.
  Json voll = p.appAussen(app);
  Json b = {{"slug", app.slug}, {"created_at", voll["created_at"]}, {"url", voll["url"]}};
  // A missing key stays missing in the short record rather than turning into a null.
  for (const char* k : {"status", "status_since", "health"})
    if (voll.contains(k)) b[k] = voll[k];
  return b;
}

// Checks run in a fixed order: body shape, field types, slug form, the one-choice rule,
// permission, the existing app, a foreign id and the quota. Only then is the app created. A
// request that fails several checks gets the earliest refusal.
void anlegen(Aufruf& a) {
  // An empty result ends the handler here. The refusal for a body that is not an object is not
  // written in this function.
  auto body = a.objekt();
  if (!body) return;
  auto slug = basis::leseText(*body, "slug", "app.slug");
  auto id = basis::leseText(*body, "id", "app.id");
  auto adopt = basis::leseFlag(*body, "adopt", "app.adopt");
  auto neu = basis::leseFlag(*body, "expect_new", "app.expect_new");
  // Only the first failing field is reported, in the order slug, id, adopt, expect_new. So
  // {"slug": 7} answers with the slug's message.
  for (const basis::Error* e : {slug ? nullptr : &slug.error(), id ? nullptr : &id.error(),
                                adopt ? nullptr : &adopt.error(), neu ? nullptr : &neu.error()})
    if (e != nullptr) return a.ablehnen(400, "TVK_INVALID_BODY", e->nachricht());
  if (!slugGut(*slug))
    return a.ablehnen(400, "TVK_APP_INVALID_SLUG",
                      fmt::format("«{}» taugt nicht als Kennung einer App: klein geschrieben, "
                                  "Ziffern und Bindestriche, 3 bis 30 Zeichen.",
                                  *slug));
  // Each given choice counts as one. A non-empty id with adopt and expect_new both true makes 3,
  // and adopt with expect_new makes 2; both are refused. expect_new has no branch of its own
  // below, so on an existing slug it acts like giving no choice.
  if (!id->empty() + *adopt + *neu > 1)
    return a.ablehnen(400, "TVK_INVALID_BODY",
                      "Nenne höchstens eines von id, adopt und expect_new.");
  // Runs after all body checks, so a malformed body is refused with 400 before any permission
  // question. When darf is false, the reply is left to it.
  if (!a.darf(Klasse::verwalten, *slug)) return;
  Plattform& p = a.p;
  App* da = p.app(*slug);
  // An app marked endgueltig counts as absent, which frees its slug for a new app.
  if (da != nullptr && !da->endgueltig) {
    // A pending deletion wins over id and adopt, so even a matching id cannot claim the app.
    if (da->loeschung)
      return a.ablehnen(409, "TVK_APP_DELETION_PENDING",
                        fmt::format("Die App «{}» ist zum Löschen vorgemerkt; nimm die Löschung "
                                    "zurück oder warte, bis sie endgültig ist.",
                                    *slug));
    // A matching id confirms the existing app with 200 and changes nothing. A different id is
    // refused, and the refusal carries the existing app's short record.
    if (!id->empty()) {
      if (*id != da->id)
        return a.ablehnen(
            409, "TVK_APP_ID_MISMATCH",
            fmt::format("Die tavik.json gehört zu einer anderen App als «{}».", *slug),
            {{"app", bestehend(p, *da)}});
      return a.json(200, {{"id", da->id}, {"slug", da->slug}});
    }
    // adopt claims the existing app without any id check and marks the answer with adopted.
    if (*adopt) return a.json(200, {{"id", da->id}, {"slug", da->slug}, {"adopted", true}});
    return a.ablehnen(
        409, "TVK_APP_EXISTS",
        fmt::format("Unter dem Namen «{}» gibt es in deinem Konto schon eine App.", *slug),
        {{"app", bestehend(p, *da)}});
  }
  // For a new slug, an id still held by another non-final app is refused, naming that app's slug.
  // If no such app holds it, the id is not used and the new app gets a fresh one below.
  if (!id->empty()) {
    for (auto& [andere, app] : p.apps)
      if (app.id == *id && !app.endgueltig)
        return a.ablehnen(
            409, "TVK_APP_ID_MISMATCH",
            fmt::format("Diese Kennung gehört der App «{}», nicht «{}».", andere, *slug));
  }
  // The quota counts every non-final app, including those pending deletion. With a limit of 5 and
  // 5 such apps, the sixth is refused. An unknown package name sets no limit.
  size_t lebend = std::count_if(p.apps.begin(), p.apps.end(),
                                [](const auto& x) { return !x.second.endgueltig; });
  const Paket* pk = paketNamens(p.paket);
  if (pk != nullptr && static_cast<int>(lebend) >= pk->apps)
    return a.ablehnen(409, "TVK_APP_QUOTA_EXCEEDED",
                      fmt::format("Das Paket «{}» erlaubt {} Apps, und so viele gibt es schon.",
                                  pk->name, pk->apps));
  App app;
  app.slug = *slug;
  app.id = uuid();
  app.angelegt = p.uhr.jetzt();
  p.apps[*slug] = std::move(app);
  // app was moved from, so the stored copy is looked up again for the log entry and the answer.
  App& neuApp = p.apps[*slug];
  p.loggen(neuApp, neuApp.angelegt, "tavik", "", fmt::format("App angelegt von {}", a.wer.wer(p)));
  a.json(201, p.appAussen(neuApp));
}

void liste(Aufruf& a) {
  Verbindung* v = a.verbindung();
  Json apps = Json::array();
  for (auto& [slug, app] : a.p.apps) {
    // A connection that carries an app set sees only those slugs. Without a connection or without
    // a set, every app is listed.
    if (v != nullptr && v->rechte.apps && !v->rechte.apps->count(slug)) continue;
    // Brings the app up to date before the endgueltig test. An app whose grace period ran out
    // since the last call thus drops out of this very list.
    a.p.fortschreiben(app);
    if (app.endgueltig) continue;
    apps.push_back(a.p.appAussen(app));
  }
  a.json(200, {{"apps", apps}});
}

void eine(Aufruf& a) {
  // For an unknown slug a.app yields null and this handler writes nothing itself; the tests show
  // TVK_APP_NOT_FOUND in that case.
  if (App* app = a.app(true)) a.json(200, a.p.appAussen(*app));
}

}  // namespace

void appRouten(Router& r) {
  // Creation needs a justification. The tests refuse an empty one, "ab" and one with a line break,
  // and accept a percent-encoded one.
  r.add(Ziel::steuerebene, "POST", "/v1/apps", {.schutz = Schutz::lesen, .begruendung = true},
        anlegen);
  r.add(Ziel::steuerebene, "GET", "/v1/apps", {.schutz = Schutz::lesen}, liste);
  r.add(Ziel::steuerebene, "GET", "/v1/apps/{}", {.schutz = Schutz::lesen, .app = true}, eine);
}

}  // namespace tavik::lokal
