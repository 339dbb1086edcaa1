// Runbooks: pages that tell the agent how to run one kind of project on Tavik, with the tools it
// needs and the limits the platform enforces. The control plane serves the current pages; the
// pages built into the program (texte/*.md) answer when it cannot, and `Archetyp` picks the page
// that fits a project so the deploy can point the agent at it.
//
// Everything here reads only constant data and is safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"
#include "projekt/config.h"

namespace tavik::runbook {

// The names of the built-in pages (file names without ".md"), sorted by byte value.
std::vector<std::string> Themen();

// The built-in page named exactly `thema` (case counts). Fails with an error that `ist`
// recognises as `kNichtEingebaut()` when there is none.
basis::Result<std::string_view> Text(std::string_view thema);

// The error of `Text` for a topic without a built-in page; one shared value.
const basis::Error& kNichtEingebaut();

// The topic that fits a checked project configuration, decided by the first rule that holds: a
// process running a model server gives "ai-app-mit-inferenz"; a worker or cron process gives
// "api-mit-workern-und-cron"; a process that keeps data (a volume, or a database or store image)
// gives "web-app-mit-datenbank"; `access_mode` "login" gives "interne-app-hinter-login";
// otherwise "statische-website". Never "konto-und-zugriffe", which is about no project.
std::string Archetyp(const projekt::Config& config);

// The short name of an image reference: the part after the last "/", cut at the first ":" or
// "@" ("docker.io/library/postgres:16" → "postgres"); empty for an empty reference.
std::string kurzname(std::string_view image);

}  // namespace tavik::runbook
