// A device login that was asked for and has not ended (`Ausstehend`), kept in the store beside the
// connections: clients that start a new server for every command would otherwise never finish a
// login, since the next process would ask for a new code while the user confirms the old one.
//
// The store keeps only entries (`Eintrag`), in the keychain or in the file, so a pending login is
// stored as one: its record as compact JSON in `connection_id`, its expiry in `expiry`, and in
// `api` a mark that is no control-plane address, so that every version of this program — also
// those that know nothing of pending logins — takes it for another host's and never lists or
// uses it as a connection. The record holds the device code and the PKCE verifier and is therefore
// kept exactly as tokens are, and never shown.
#pragma once

#include <optional>
#include <string>

#include "anmeldung/anmeldung.h"
#include "anmeldung/eintrag.h"

namespace tavik::anmeldung {

// The key of the project key's pending login in a store.
std::string ausstehendSchluessel(const std::string& schluessel);

// What `api` of a stored pending login holds.
inline constexpr std::string_view kAusstehendMarke = "ausstehende-anmeldung";

struct Ausstehend {
  Start start;         // device code, verifier, user code, match number, pages, interval, expiry
  std::string geraet;  // the device name asked for
  std::string basis;   // the control-plane base address the code belongs to, without "/" at the end
  std::string projekt;  // the project key
};

// The entry that stores `a`. Fails only when the expiry cannot be written.
basis::Result<Eintrag> ausstehendEintrag(const Ausstehend& a);

// The pending login stored as `e`, or nothing when `e` is none: not marked as one, its record
// torn or larger than any this program writes, a field of the wrong form (the pages are checked
// as a device answer's are). The reason is never told: it would quote the record.
std::optional<Ausstehend> ausstehendAus(const Eintrag& e);

}  // namespace tavik::anmeldung
