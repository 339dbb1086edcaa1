// Feeds arbitrary bytes as the agent's input through the whole server: line splitting, frame
// parsing, queueing, dispatch and answering must never crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mcp/server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tavik::mcp::TextLeser ein(std::string(reinterpret_cast<const char*>(data), size));
  tavik::mcp::TextSchreiber aus, diag;
  tavik::mcp::Bedienen(ein, aus, diag, tavik::mcp::Dienst{});
  return 0;
}
