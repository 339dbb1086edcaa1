// Escaping of address parts the way the control plane's peers expect it: the rules of Go's
// net/url, because the control plane decodes path segments, query components and forms by them,
// and a byte escaped differently would name a different app or carry a different reason. Also
// the parsing of configured addresses by the same rules, without loading the HTTP library: it
// runs at every start without an access key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "basis/error.h"

namespace tavik::basis {

// One path segment (url.PathEscape): letters, digits and "-_.~" stay, and so do "$&+:=@";
// every other byte, among them "/", "?", ";", "," and the blank, becomes "%" and two upper-case
// hexadecimal digits. "." and ".." become "%2E" and "%2E%2E", since clients fold dot segments
// away. A name like "a/b" or ".." can therefore never reach another path.
std::string pfadSegment(std::string_view text);

// One query component (url.QueryEscape): letters, digits and "-_.~" stay, the blank becomes
// "+", every other byte becomes "%" and two upper-case hexadecimal digits.
std::string queryKomponente(std::string_view text);

// A form or query string (url.Values.Encode): "key=value" pairs, both escaped as query
// components, sorted by key (stably, so values of one key keep their order), joined by "&".
std::string formKodieren(std::vector<std::pair<std::string, std::string>> felder);

// Decodes "%" and two hexadecimal digits, and "+" as a blank when `plus` (url.QueryUnescape);
// nothing for a broken escape.
std::optional<std::string> prozentDekodieren(std::string_view text, bool plus);

}  // namespace tavik::basis

namespace tavik::basis {

// The parts of an absolute or relative address, as Go's url.Parse splits them. `host` keeps the
// port and, for IPv6, the brackets; escapes in the host and user information are decoded.
struct Url {
  std::string schema;    // in lower case; empty when the text has none
  std::string opak;      // what follows "schema:" when no "/" comes next ("mailto:x")
  std::string benutzer;  // user information before "@", decoded
  bool mitBenutzer = false;
  std::string host;      // host and port as written, brackets kept
  std::string pfad;      // decoded path
  std::string anfrage;   // query without "?", still escaped
  std::string fragment;  // decoded fragment

  // The host without port and brackets (url.URL.Hostname).
  std::string hostname() const;
  // The port digits, or empty (url.URL.Port).
  std::string port() const;
};

// Parses `text` with the rules of Go's url.Parse: control bytes, a missing scheme before ":",
// a port that is not digits, a host with characters no host may hold, a missing "]" and bad
// "%" escapes are refused. Meant for configured addresses, not for sending requests (libcurl
// does that); the error names the text.
Result<Url> urlParsen(std::string_view text);

}  // namespace tavik::basis
