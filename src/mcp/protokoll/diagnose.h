// The diagnostic lines of standard error. Messages repeat what came from outside (paths and app
// names from tool arguments, texts of the control plane), and a client shows its server's stderr
// in a log or a terminal: a message must not be able to start a line of its own that looks like
// ours, move a terminal's cursor or set its title. So every character that Go's %q would escape
// is escaped the same way, and only the designed second line of a refusal, the catalog's step
// after "\n→ ", becomes a line of its own, with the same prefix.
#pragma once

#include <string>
#include <string_view>

namespace tavik::mcp {

// `text` for a diagnostic line: printable characters stay as they are, everything else (control
// characters, line and paragraph separators, invalid UTF-8) is escaped as %q escapes it.
std::string fuerZeile(std::string_view text);

// The diagnostic lines of a message, each ending in "\n": "tavik-mcp: <wer>: <nachricht>", or
// "tavik-mcp: <nachricht>" when `wer` is empty. When the message ends in a next step (its last
// "\n→ "), that step is a second line with the same prefix; every other line break is escaped.
std::string diagnoseZeilen(std::string_view wer, std::string_view nachricht);

}  // namespace tavik::mcp
