// The extension of a connection's rights: when the control plane refuses a call because the
// connection lacks a right (403 `TVK_CONNECTION_SCOPE` with a `need`), the user is asked on a
// consent page to allow it once or for good, and the call layer repeats the refused request.
// The connector (verbinder.h) runs the request and its polling; this header holds what both
// sides read: the right asked for (`Bedarf`), the user's decision, and the errors.
#pragma once

#include <string>
#include <string_view>

#include "basis/error.h"
#include "basis/json.h"

namespace tavik::anmeldung {

// The right a refused call needs, from the refusal's `need`.
struct Bedarf {
  std::string Klasse;     // `class`: the kind of right
  std::string App;        // `app`
  std::string Muster;     // `pattern`
  std::string Text;       // `text`: what the call wants to do, for the user
  bool AlleApps = false;  // `all_apps`

  // The key under which two calls that need the same right for the same project share one
  // extension: the project key, class, app, pattern and "true"/"false", joined by NUL bytes.
  std::string schluessel(const std::string& projekt) const;
};

// The user's decision: "once" (this one request) or "permanent" (the connection's rights grew).
using Entscheid = std::string;

// Reads the `need` of a 403 body: nothing when the body is no JSON object of the refusal's form,
// its `code` is not "TVK_CONNECTION_SCOPE" or it has no `need`. Bodies over 1 MiB are not read.
std::optional<Bedarf> bedarfAus(std::string_view rumpf);

// "die Erweiterung wurde abgelehnt": one shared value behind the denial's sentence.
const basis::Error& kErweiterungAbgelehnt();
// "Du hast «<text>» für diesen Agenten abgelehnt."; `ist` `kErweiterungAbgelehnt`.
basis::Error erweiterungAbgelehnt(std::string_view text);
// "Die Freigabe wurde nicht innerhalb von 10 Minuten bestätigt. Ruf das Werkzeug erneut auf, um
// es noch einmal zu versuchen."; `ist` `kAbgelaufen` (anmeldung.h).
basis::Error erweiterungAbgelaufen();

// "Erweitern: Tavik antwortet <status> (<code>)" with the body's `code`, cleaned to at most 60
// characters, or "unbekannt" when that is empty or holds anything but A-Z and "_".
basis::Error apiFehler(int status, std::string_view rumpf);

}  // namespace tavik::anmeldung
