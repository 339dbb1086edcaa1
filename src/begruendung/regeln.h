// Which tool calls write, and the justification they must carry. A fixed rule per built-in tool
// (in the tool's row) says whether it reads, always writes, or writes depending on its arguments;
// the functions here
// apply the rule to a call's raw JSON arguments, take the justification out of them, and add the
// `begruendung` property to the input schemas of the writing tools, so that the agent sees it
// before its first call. Everything here is pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "basis/error.h"
#include "basis/json.h"

namespace tavik::begruendung {

// The write class of a tool. The numbers are the classes' wire values.
enum class Einordnung { liest = 1, schreibt = 2, bedingt = 3 };

// Whether one call of a `bedingt` tool changes something, judged from its raw JSON arguments.
// Arguments that cannot be read into the rule's fields never count as changing: the tool then
// reports them itself.
using Aendert = bool (*)(std::string_view argumente);

// The rule of one tool; `aendert` is set exactly for `bedingt`. Each built-in tool's row carries
// its rule.
struct Regel {
  Einordnung art;
  Aendert aendert = nullptr;
};

inline constexpr Regel kLiest{Einordnung::liest};
inline constexpr Regel kSchreibt{Einordnung::schreibt};
constexpr Regel bedingt(Aendert aendert) { return Regel{Einordnung::bedingt, aendert}; }

// Whether a call under `regel` writes: `schreibt` always, `liest` and no rule (nullptr) never,
// `bedingt` when its argument rule says so. `argumente` are the raw JSON arguments of the call;
// empty means none.
bool schreibend(const Regel* regel, std::string_view argumente);

// The six argument rules. Each reads only its own fields (a wrong JSON type in any of them, or
// arguments that are no JSON object, mean "does not change"); empty arguments read as all fields
// empty.
bool konfigAendert(std::string_view argumente);    // `entfernen` true or `wert` not empty
bool volumenAendert(std::string_view argumente);   // `groesse` not empty
bool planAendert(std::string_view argumente);      // `paket` not blank
bool groesseAendert(std::string_view argumente);   // `freigeben` true or `groesse` not empty
bool nameAendert(std::string_view argumente);      // `freigeben` true or `name` not empty
bool loeschenAendert(std::string_view argumente);  // `widerrufen` true or `bestaetigung` not empty

// The one error of every justification failure (missing, wrong type, too short, too long,
// forbidden character), a shared value recognised with `Error::ist`. Its text asks the agent to
// repeat the call with a fit `begruendung`.
const basis::Error& begruendungFehlt();

// The justification a call carries to the control plane. Not writing: the empty text, whatever
// the arguments hold (a reading call sends none). Writing: the `begruendung` argument with white
// space removed at both ends, provided the arguments are a non-empty JSON object whose
// `begruendung` is a string that `Passt`; otherwise `begruendungFehlt()`.
basis::Result<std::string> mitBegruendung(bool schreibend, std::string_view argumente);

// Property schemas added for the two writing classes.
basis::Json begruendungPflicht();  // `schreibt`: required
basis::Json begruendungBedingt();  // `bedingt`: optional, needed once the call changes something

// The input schema `schema` of a tool under `regel`: for `schreibt` and `bedingt`, when the schema
// is an object, it gets the property `begruendung`; for `schreibt` "begruendung" is also appended
// to `required` (a new list if there was none). Otherwise it comes back unchanged.
basis::Json begruendungEinsetzen(basis::Json schema, const Regel& regel);

}  // namespace tavik::begruendung
