// Small text helpers shared by the parsers of outside input and by the texts that show it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::basis {

// The pieces of `text` between occurrences of `trenner`, empty pieces included ("a::b" gives
// "a", "", "b"; "" gives one empty piece). The views point into `text`.
inline std::vector<std::string_view> teilen(std::string_view text, char trenner) {
  std::vector<std::string_view> teile;
  size_t anfang = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == trenner) {
      teile.push_back(text.substr(anfang, i - anfang));
      anfang = i + 1;
    }
  }
  return teile;
}

inline bool istHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether `c` is unreserved by RFC 3986: an ASCII letter or digit or one of "-_.~", which
// never needs escaping in any part of an address.
inline bool istUnreserviert(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Whether `c` is one of RFC 3986's sub-delimiters, "!$&'()*+,;=": Go's net/url lets them stand
// unescaped in a host, a user part, a path and a fragment, and takes them there as written.
inline bool istUnterTrenner(unsigned char c) {
  return c != 0 &&
         std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

// The value of a hex digit that `istHex` accepted.
inline int hexWert(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Whether `a` and `b` are equal when ASCII letters are compared without case, the rule of HTTP
// header names, JSON field names matched as Go matches them, cron names and log field names; other
// bytes must be equal.
inline bool gleichOhneFall(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto klein = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (klein(a[i]) != klein(b[i])) return false;
  return true;
}

// `text` in lower case, code point by code point by Unicode's simple mapping ("Ä" becomes "ä",
// the Kelvin sign a plain "k"); a byte that is not UTF-8 becomes U+FFFD, so the result is always
// UTF-8 and two texts that differ only in such bytes compare equal, as Go's strings.ToLower has
// it. The one rule for names, hosts, commands and words compared without regard to case.
std::string kleingeschrieben(std::string_view text);

// The C library's text for the error number `nummer` as the program's messages word it, with
// its first letter in lower case ("permission denied"); a text that begins with an acronym keeps
// it ("RFS specific error").
std::string systemText(int nummer);

// Appends the code point `r` to `ziel` in UTF-8 (the caller has replaced surrogates).
void utf8Anhaengen(std::string& ziel, char32_t r);

// Whether `r` is a control character: C0, DEL or C1 (U+0000–U+001F, U+007F–U+009F).
bool istSteuerzeichen(char32_t r);

// `text` without control characters, trimmed of white space at both ends, cut to its first `n`
// characters (code points) and trimmed again; bytes that are not UTF-8 become U+FFFD. The rule for
// names and descriptions from outside that a person reads or that are sent on.
std::string saeubern(std::string_view text, size_t n);

// A value from outside for one line of a text the agent reads, cleaned by the rule of `saeubern`
// except that each run of control characters and line or paragraph separators (U+2028, U+2029)
// becomes one blank instead of nothing: a line break inside an account name or a domain's state
// can neither open a line of its own nor glue two words into one. Unbounded unless `n` is given.
std::string einzeilig(std::string_view text, size_t n = std::string_view::npos);

}  // namespace tavik::basis
