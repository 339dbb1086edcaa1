// Unicode white space as the agent's texts meet it: which code points count, trimming both ends
// and splitting into words. The rules are Go's unicode.IsSpace, strings.TrimSpace and
// strings.Fields, so that justifications and search questions are trimmed and split exactly as the
// peers written against those rules expect.
#pragma once

#include <string_view>
#include <vector>

namespace tavik::basis {

// Tab, line feed, vertical tab, form feed, carriage return, space, U+0085, U+00A0 and every code
// point of the categories Zs, Zl and Zp.
bool istLeerraum(char32_t r);

// `text` without white space at both ends. Bytes that are not UTF-8 are not white space, so they
// stop the trimming. The result points into `text`.
std::string_view ohneLeerraumRand(std::string_view text);

// The non-empty runs of `text` between white space, in order. The results point into `text`.
std::vector<std::string_view> woerter(std::string_view text);

}  // namespace tavik::basis
