// Escaping of address parts the way the control plane's peers expect it: the rules of Go's
// net/url, because the control plane decodes path segments, query components and forms by them,
// and a byte escaped differently would name a different app or carry a different reason.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

}  // namespace tavik::basis
