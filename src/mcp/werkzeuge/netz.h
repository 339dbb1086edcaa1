// How an app is reached on the net: the memorable public name it claims, who may reach it (the
// access mode, or off the net with a reason), and a customer's own domains with the DNS records
// they need. Claiming a name does not make the app public; only the access mode does.
#pragma once

#include <string>

#include "basis/error.h"
#include "basis/json.h"
#include "mcp/steuerung/dienst.h"
#include "mcp/werkzeuge/status_aussen.h"

namespace tavik::mcp {

// `tavik_public_name`: with `freigeben` releases the name (this wins over `name`), with `name`
// claims it and tells whether the name answers yet, else shows the name the app holds. The app
// comes only from `app`; absent arguments are refused like any unreadable ones.
basis::Result<std::string> oeffentlicherName(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_access_mode`: with `zuruecknehmen` withdraws the override; else `modus` (trimmed, any
// case) `offline` takes the app off the net with the required `grund`, `link` and `public` bring
// it back on the net first and then set the mode. The text follows the mode the control plane
// reports.
basis::Result<std::string> zugangsmodus(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_domain_add`: attaches `domain` (required, sent as given) and names its DNS records.
basis::Result<std::string> domainAnlegen(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_domain_status`: every own domain of the app with its state and DNS records.
basis::Result<std::string> domainZustand(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_domain_remove`: detaches `domain` (required).
basis::Result<std::string> domainEntfernen(const Dienst& d, const basis::RohJSON& argumente);

// The text of one own domain of `app`: with `neu` in the form after adding, else in the status
// form; both end with the DNS records to set and the sentence that the platform address stays.
std::string eintragText(const DomainAussen& e, const std::string& app, bool neu);

}  // namespace tavik::mcp
