// How a project key is kept in this module's JSON files and in the keychain. A key is a path, and
// a path is bytes, while JSON and the Secret Service hold Unicode text only: a byte that is not
// part of valid UTF-8 would come back as U+FFFD, and the connection would never be found again.
//
// The stored form ("Speicherform") therefore keeps valid UTF-8 as it is and writes each other
// byte 0x80 to 0xff as the lone low surrogate U+DC80 to U+DCFF (in JSON "\udc80" to "\udcff").
// No valid UTF-8 text contains a surrogate, so every key stored before keeps its form byte for
// byte, and nothing else needs an escape. In memory the form is held as generalised UTF-8
// (surrogates encoded like any other code point), which also holds the lone surrogates a file
// written by hand or by another program may carry: such a key is kept and written back as it was,
// but it names no project.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::anmeldung::internal {

// The stored form of the key `schluessel`.
std::string speicherform(std::string_view schluessel);

// The key whose stored form is `form`, or nothing when no key has that form (a lone surrogate
// other than U+DC80 to U+DCFF, or one that stands for a byte of valid UTF-8).
std::optional<std::string> schluesselAus(std::string_view form);

// The stored form as a JSON string literal (quotes included), escaped as basis::jsonText escapes,
// with its surrogates as \u escapes.
std::string speicherformJson(std::string_view form);

// The stored form of a JSON string literal (quotes included) that a JSON reader has checked: its
// escapes decoded, a surrogate pair joined, a lone surrogate kept.
std::string speicherformAusJson(std::string_view literal);

// The key as the keychain names its secret: the key itself when it is valid UTF-8 and does not
// begin with a double quote, else its stored form as a JSON literal, which begins with one — so
// the names of existing secrets stay, and no two keys share a name.
std::string geheimnisname(std::string_view schluessel);

// The members of the JSON object (`art` '{') or the elements of the JSON array (`art` '[') that
// `text` is, as spans of the text: `name` is the member name's literal (empty for an array),
// `wert` the value. Nothing when `text` is not valid JSON or its value is not of that kind.
struct Glied {
  std::string_view name;
  std::string_view wert;
};
std::optional<std::vector<Glied>> glieder(std::string_view text, char art);

}  // namespace tavik::anmeldung::internal
