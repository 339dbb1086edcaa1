// The Secret Service (the desktop's keychain) through libsecret, which is opened on first use:
// linking it would cost every start some milliseconds, and with an access key it is never needed.
//
// Secrets are addressed by two attributes, "service" and "username", the common generic form, so
// that other tools can find them. All calls are serialised by one lock of this file, since the
// library's shared service object is not meant for calls from several threads at once.
#pragma once

#include <optional>
#include <string>

#include "basis/error.h"

namespace tavik::anmeldung::internal {

// The secret of (`dienst`, `schluessel`), or std::nullopt when there is none. An item that is
// locked and stays locked after an unlock attempt is an error, never "none": reading it as
// missing would start a new login and move the connections to the file.
basis::Result<std::optional<std::string>> geheimnisLesen(const std::string& dienst,
                                                         const std::string& schluessel);
// Creates or replaces the secret in the default collection.
basis::Result<void> geheimnisSchreiben(const std::string& dienst, const std::string& schluessel,
                                       const std::string& wert);
// Deletes the secret; true when one was deleted.
basis::Result<bool> geheimnisLoeschen(const std::string& dienst, const std::string& schluessel);

// Whether a Secret Service answers on the session bus: the connection and its session are made
// (and kept for the reads that follow), which fails without bus or without service. Without a
// conceivable session bus (`sitzungsbusDenkbar`) the answer is no, and nothing is loaded.
bool geheimdienstErreichbar();

// Whether the session bus could be found the way the D-Bus library looks for it: an address in
// DBUS_SESSION_BUS_ADDRESS, a socket "bus" in the user's runtime folder (XDG_RUNTIME_DIR, else the
// cache folder), or an X display to start one on. Only the environment and one file are looked
// at, so that a start without a desktop learns "no keychain" without loading libsecret and glib.
bool sitzungsbusDenkbar();

// Locks the default collection (for tests: a locked keychain without a prompt to unlock it).
basis::Result<void> standardSammlungSperren();

}  // namespace tavik::anmeldung::internal
