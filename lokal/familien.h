// The endpoint families of tavik-lokal; each registers its routes on the router.
#pragma once

#include "lokal/router.h"

namespace tavik::lokal {

void anmeldungRouten(Router& r);       // sign-in: device code, tokens, revocation
void verbindungRouten(Router& r);      // the connection, its extension and the consent page
void appRouten(Router& r);             // creating, claiming, listing and looking up apps
void releaseRouten(Router& r);         // bundles, releases, history, diff, rollback
void objektspeicherRouten(Router& r);  // the upload of bundles to the object store
void diagnoseRouten(Router& r);        // logs and diagnosis
void konfigRouten(Router& r);          // configuration values
void laufzeitRouten(Router& r);        // restarts, pauses, schedules, one-off runs, size
void netzRouten(Router& r);            // public name, access mode, offline, domains
void loeschRouten(Router& r);          // deletion with grace period
void speicherRouten(Router& r);        // object storage and volumes
void kontoRouten(Router& r);           // usage, plan, feedback
void katalogRouten(Router& r);         // version, skill bundles, central tools, runbooks
void steuerungRouten(Router& r);       // the test-control interface

// Whether an upload address (bundle key, expiry in Unix seconds, signature) was made by this
// platform and has not expired.
bool uploadGueltig(const Plattform& p, const std::string& key, const std::string& ablauf,
                   const std::string& signatur, Zeitpunkt jetzt);

// The state of an own domain now ("dns_missing" … "active", or the state a test pinned).
std::string domainZustand(const Plattform& p, const Domain& d);

// Answers with the generated log answer of the fault `s` (art "gross"), made up while it is sent.
void grosseAntwort(httplib::Response& res, const Stoerung& s, Zeitpunkt jetzt);

}  // namespace tavik::lokal
