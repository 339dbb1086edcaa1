// The MCP server on standard input and output: the reader task and the input queue (protokoll/),
// the dispatcher loop that takes one frame at a time and hands it to the dispatch (verteilung/),
// and the output line every answer and notification goes through.
#pragma once

#include <optional>

#include "basis/error.h"
#include "mcp/protokoll/strom.h"
#include "mcp/steuerung/dienst.h"

namespace tavik::mcp {

// Runs the server until the input has ended and every queued frame is answered. Returns the
// reader's or the writer's error; nothing after a normal end of input. `alleWerkzeuge` starts
// the session with every bundle active (see NeueSitzung).
std::optional<basis::Error> Bedienen(Leser& ein, Schreiber& aus, Schreiber& diag,
                                     const Dienst& start, bool alleWerkzeuge = false);

}  // namespace tavik::mcp
