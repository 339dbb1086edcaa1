// The release history of an app and the tools that work on it: `tavik_releases` lists it (which
// release runs, where a rollback can go, why one failed), `tavik_release_diff` shows what changed
// in configuration and image between two releases, `tavik_rollback` sets the app back. Also the
// notes the control plane attaches to a freshly started release, which the deploy shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"
#include "mcp/steuerung/dienst.h"

namespace tavik::mcp {

// One entry of an app's release history (GET /v1/apps/<app>/releases), newest first.
struct ReleaseZeile {
  int64_t Seq = 0;
  std::string Status;
  std::string Fehler;      // the failure sentence of a failed release
  std::string Fehlercode;  // its TVK_ code
  std::string Erstellt;    // RFC 3339, shown as sent
  std::string Von;
  std::string Digest;  // not shown
  bool Aktiv = false;
  bool Zurueck = false;  // a rollback can go here
};

// The fields a reader of the history needs: the history tools read the entry without `error`,
// the empty-log explanation reads only number, state and failure. A field of the wrong JSON type
// that a reader does not need is no error for it.
enum class ReleaseFelder { verlauf, fehler };

// The history of `app` in the order received. The identifier is escaped as one path segment; a
// refusal or transport error is the call layer's, an answer that does not decode fails with
// `antwortUnlesbar`.
basis::Result<std::vector<ReleaseZeile>> verlauf(const Dienst& d, const std::string& app,
                                                 ReleaseFelder felder = ReleaseFelder::verlauf);

// The error of a control-plane answer that does not decode: the decoder's message behind a
// sentence saying whose answer it was.
basis::Error antwortUnlesbar(const basis::Error& grund);

// --- Tools. Each takes its app only from `app`; absent arguments are not valid JSON.

// `tavik_releases`: one line per release, newest first, and how to go back; capped by `deckel`.
basis::Result<std::string> releases(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_release_diff`: the changes from release `gegen` to release `seq`. A missing number is
// looked up in the history: `seq` is the newest release, `gegen` the one before `seq`.
basis::Result<std::string> releaseDiff(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_rollback`: asks the control plane to set the app back to release `seq`, or one step
// back without it. Does not wait for the rollback.
basis::Result<std::string> rollback(const Dienst& d, const basis::RohJSON& argumente);

// The notes of a release-start answer, each on its own line behind a warning sign, starting with
// a line break; empty when the body has none or cannot be read, because a note is a courtesy and
// must never turn a started release into a failure.
std::string releaseHinweise(std::string_view rumpf);

}  // namespace tavik::mcp
