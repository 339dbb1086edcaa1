// The prepared texts for the writer of the prepared texts: it links the server's library, whose
// catalog refers to them, but never asks for them, so empty ones satisfy the linker.
#include "mcp/verteilung/vorbereitet.h"

namespace tavik::mcp::vorbereitet {

std::span<const Werkzeugtext> werkzeuge() { return {}; }
std::span<const Buendeltext> buendel() { return {}; }
std::string_view anlaesse() { return {}; }

}  // namespace tavik::mcp::vorbereitet
