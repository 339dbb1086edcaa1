// Which app of the account a project folder belongs to: a name proposed for a project that has
// none, the lookup of an app by name, the question asked before an app that the project does not
// claim is replaced, the creation or claim of the app, and the identity (`id`) recorded in the
// project file so that later deploys of the folder are tied to exactly that app.
//
// The questions are ordinary answers, not errors: each begins with its code and spells out the
// deploy call that answers it, and none is capped. Every function runs in the task of one tool
// call with that call's `Dienst`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "basis/error.h"
#include "basis/json.h"
#include "mcp/steuerung/dienst.h"

namespace tavik::mcp {

// An app as the control plane describes it in a lookup or in a refused creation. All texts;
// times in RFC 3339.
struct BestehendeApp {
  std::string Slug;
  std::string AngelegtAm;
  std::string Status;  // state of the latest release; empty when never deployed
  std::string StatusSeit;
  std::string Health;
  std::string URL;
};

// Whether the file tavik.json in `pfad` can be examined (it exists and is reachable).
bool hatTavikJson(const std::string& pfad);

// A name for the app of a project without project file: the `name` of package.json (the part
// after its last "/") when it gives one, else the folder's own name; empty when neither does.
std::string namenAusProjekt(const std::string& pfad);

// `text` in the form of an app name: lower case, runs of anything but a–z, 0–9 and "-" as one
// "-", no "-" at the ends and no digits in front, at most 30 bytes; empty when fewer than two
// characters remain.
std::string kennungAus(std::string_view text);

// The identity (`id`) recorded in the project file of `pfad`, trimmed; empty when the file is
// missing, unreadable, not a JSON object or has none.
std::string kennungAusTavikJson(const std::string& pfad);

// Looks the app `name` up: nothing when the control plane answers 404, the call layer's error
// for any other failure. The answer is read leniently; its slug is the name when it names none.
basis::Result<std::optional<BestehendeApp>> bestehendeAppSuchen(const Dienst& d,
                                                                const std::string& name);

// The answer proposing `name` for the project in `pfad` (`TVK_APP_NAME_PENDING`), with the two
// ways when an app of that name exists.
std::string namensvorschlag(const std::string& pfad, const std::string& name,
                            const std::optional<BestehendeApp>& bestehend);

// The question asked before the existing app `app` is replaced by the project in `pfad`
// (`TVK_APP_EXISTS`).
std::string bestehendeAppRueckfrage(const std::string& pfad, const std::string& app,
                                    const BestehendeApp& bestehend);

// The two ways out of a name conflict: take the app over, or take another name.
std::string zweiWege(const std::string& pfad, const std::string& name);

// "  slug · angelegt am 14.09.2025 · zuletzt: läuft (seit 15.09.2025) · url".
std::string bestehendeAppZeile(const BestehendeApp& app);

// The calendar day of an RFC 3339 time in Europe/Zurich as "14.09.2025"; empty when it does not
// read.
std::string datumAus(std::string_view zeit);

// The body of the create-app request: `slug` and exactly one of the project's `id`, `adopt`
// (with `ersetzen`) or `expect_new`.
basis::Json anlegeRumpf(const std::string& pfad, const std::string& app, bool ersetzen);

// What `appSicherstellen` did: the name of the file it wrote ("tavik.json", else empty) or the
// question that ends the deploy (else empty).
struct Sichergestellt {
  std::string geschrieben;
  std::string rueckfrage;
};

// Creates or claims the app `app` (`POST /v1/apps`). An app of that name that the project does
// not claim gives the existing-app question and writes nothing; on success the identity is
// recorded in the project file of `pfad`. Fails with the call layer's error, or with the write
// error when the app exists but its identity could not be recorded.
basis::Result<Sichergestellt> appSicherstellen(const Dienst& d, const std::string& pfad,
                                               const std::string& app, bool ersetzen);

// Records `app` and `id` in the project file of `pfad` (created when missing), keeping every other
// key and the bytes of every other value; writes nothing when both already hold or the file is not
// a JSON object. Returns "tavik.json" when written, else empty.
basis::Result<std::string> identitaetFesthalten(const std::string& pfad, const std::string& app,
                                                const std::string& id);

}  // namespace tavik::mcp
