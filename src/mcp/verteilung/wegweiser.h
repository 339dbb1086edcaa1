// The server instructions sent with the answer to `initialize`: how the tool list grows, which
// bundle answers which situation, the justification rule, and a note when the control plane
// expects another version of this program.
#pragma once

#include <string>
#include <string_view>

#include "mcp/steuerung/dienst.h"

namespace tavik::mcp {

// The instructions with the situation table `anlaesse` (buendel::anlassTabelle, prepared when the
// program was built) and the version note (which may be empty).
std::string wegweiser(std::string_view anlaesse, const std::string& hinweis);

// The version the control plane at `d.Basis` expects ("" when `Basis` is empty, or on any
// failure). Waits at most two seconds.
std::string erwarteteFassung(const Dienst& d);

// The note telling the user how to get the matching version; empty when either version is
// unknown or both are equal. An expected version that is not a plain word (letters, digits and
// `._+-`, at most 64) counts as unknown: it would be put into a shell command.
std::string Fassungshinweis(const std::string& eigene, const std::string& erwartete);

}  // namespace tavik::mcp
