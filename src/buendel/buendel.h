// Skill bundles: groups of tools the agent switches on as it needs them. A bundle declaration
// names its tools, the words by which the agent finds it, the situations it answers, and
// optionally central tools (run by the control plane, not by this program) and replacement
// descriptions. Seven declarations are compiled into the program from deklarationen/*.yaml and
// checked when it is built; the control plane sends the same records as JSON.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "basis/eingebettet.h"
#include "basis/error.h"
#include "basis/json.h"

namespace tavik::buendel {

// A tool that the control plane runs: this program lists it and forwards its calls. (Every member
// of the records here has an initializer, so that they can be built with designated initializers.)
struct Zentralwerkzeug {
  std::string Name{};          // tool name as listed and called
  std::string Description{};   // tool description
  basis::Json Schema{};        // input schema, listed unchanged; null when the record had none
  bool Schreibt = false;       // a call changes something and needs a justification
  std::string Scope{};         // carried, not evaluated
  std::string Bestaetigung{};  // carried, not evaluated

  // The entry as `tools/list` shows it: {"name", "description", "inputSchema"}. A missing schema
  // is listed as {"type": "object", "properties": {}}, because clients refuse a whole tool list
  // in which one schema is not an object.
  basis::Json eintrag() const;

  bool operator==(const Zentralwerkzeug&) const = default;
};

// One bundle declaration. Field names follow the record's JSON keys (in brackets).
struct Buendel {
  std::string Name{};                       // [name] lower case, unique; what gets activated
  std::string Title{};                      // [title] short title shown in the list
  std::string Description{};                // [description] one sentence under the title
  std::vector<std::string> Keywords{};      // [keywords] the search index
  std::string RequiresScope{};              // [requires_scope] carried, not evaluated
  std::vector<std::string> Tools{};         // [tools] built-in tools, in announcement order
  std::string Runbook{};                    // [runbook] guide topic that explains the bundle
  std::vector<std::string> SuggestedFor{};  // [suggested_for] situations it is the answer to
  std::vector<Zentralwerkzeug> Zentral{};   // [zentral] central tools; omitted when empty
  std::map<std::string, std::string> Beschreibungen{};  // [beschreibungen] tool → description

  bool operator==(const Buendel&) const = default;
};

// Reads a bundle from its JSON form. Unknown keys are ignored, keys match without regard to case
// when there is no exact match, null reads as empty; a value of the wrong JSON type is an error
// like "json: cannot unmarshal number into field Buendel.title of type string".
basis::Result<Buendel> ausJson(const basis::Json& wert);
// The same from JSON text (the body of GET /v1/skills/<name>).
basis::Result<Buendel> lesen(std::string_view jsonText);
// The list of the body of GET /v1/skills: {"skills": [<bundle>, …]}; no `skills` reads as none.
basis::Result<std::vector<Buendel>> listeLesen(std::string_view jsonText);

// The JSON form of a bundle with every key, `zentral` and `beschreibungen` (and a central tool's
// `scope` and `bestaetigung`) omitted when empty.
basis::Json alsJson(const Buendel& b);

// Loads declaration files (name → YAML bytes): read in file-name order, each parsed as YAML into
// a bundle, the result sorted by `Name`. Errors: "bündeldeklarationen lesen: <file> ist kein
// gültiges YAML: …" or "bündeldeklarationen lesen: <file> lesen: …" for a record that does not
// fit.
basis::Result<std::vector<Buendel>> deklarationenLaden(const basis::Eingebettet& dateien);

// The embedded declarations, sorted by `Name`, loaded once on first use (thread-safe) and
// read-only afterwards. The build has checked these very bytes with `deklarationenLaden` and
// `pruefen`, so loading cannot fail at run time; if it did anyway, the program stops with the
// load error on standard error rather than run with a wrong tool list.
const std::vector<Buendel>& Alle();

// The bundle named `name` in `liste`, or nullptr.
const Buendel* finde(const std::vector<Buendel>& liste, std::string_view name);

// The bundle whose `Tools` contain `werkzeug` (the last one when several do; central tools are not
// searched), or nullptr.
const Buendel* mitWerkzeug(const std::vector<Buendel>& liste, std::string_view werkzeug);

}  // namespace tavik::buendel
