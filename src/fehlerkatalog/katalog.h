// The error catalog: for every code the control plane (or a local check) can name, a sentence
// that states the problem and the next step the agent should take. The codes are shared with the
// control plane, which sends them in the `code` of every refusal; the call layer appends the step
// of the refused call's code to the text the agent sees. Nothing else reads the catalog.
//
// The catalog is built once at start (`Katalog::bauen`) and never changes afterwards, so a built
// `Katalog` may be read from any number of threads at once.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "basis/error.h"

namespace tavik::fehlerkatalog {

// One entry of the catalog. Both texts are German and address the user with "du".
struct Eintrag {
  std::string satz;     // the problem, as one sentence
  std::string schritt;  // the next step; empty when the catalog has none for the code
};

// The portal addresses some steps send the user to. They are settings of the program, so the
// catalog is given them rather than knowing them.
struct Portal {
  std::string adresse;          // the portal itself
  std::string schluesselseite;  // the portal's page «MCP & Schlüssel», where keys are made
};

// Code → entry. Keys are exact and case-sensitive ("TVK_" and upper-case words joined by "_");
// the transparent comparator lets callers look up a string_view without copying it.
using Registry = std::map<std::string, Eintrag, std::less<>>;

class Katalog {
 public:
  // Builds the catalog from its five built-in groups (main table, justification, build
  // failures, invitations and team, sign-in) with `portal` filled into the steps that name it.
  // A code found twice is a defect of the built-in tables: the result is then the error
  // "fehler: <code> steht zweimal in der Registry", with which the program stops at start.
  static basis::Result<Katalog> bauen(const Portal& portal);

  // The entry of `code`, or nullptr. Exact: no case folding, no trimming.
  const Eintrag* suchen(std::string_view code) const;

  // The catalog code that a failure-state word stands for ("build_failed" → TVK_BUILD_FAILED,
  // "build_timeout" → TVK_BUILD_TIMEOUT), or nothing. Exact like `suchen`.
  std::optional<std::string_view> umsetzen(std::string_view wort) const;

  // The step to show under a refusal whose `code` is as received: the code passed through
  // `umsetzen` (kept when it is no such word), then looked up. Empty when the code is unknown or
  // its entry has no step, so the caller shows no step line.
  std::string_view schrittFuer(std::string_view code) const;

  // All entries, for callers that list or check the whole catalog.
  const Registry& registry() const { return registry_; }

 private:
  explicit Katalog(Registry r) : registry_(std::move(r)) {}

  Registry registry_;
};

}  // namespace tavik::fehlerkatalog
