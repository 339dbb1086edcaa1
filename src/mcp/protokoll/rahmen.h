// One JSON-RPC 2.0 frame as it is read from and written to the agent's client.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "basis/error.h"
#include "basis/json.h"

namespace tavik::mcp {

using basis::Json;
using basis::RohJSON;

// The JSON-RPC error object.
struct Fehler {
  int64_t code = 0;
  std::string message;
  std::optional<Json> data;  // written only when present; not read from input
};

// One frame. Written with its keys in this order; empty optional parts are left out.
struct Rahmen {
  std::string jsonrpc;  // not examined on input; "2.0" in every frame the server writes
  RohJSON id;           // request id, kept byte for byte; empty: a notification
  std::string method;
  RohJSON params;
  std::optional<Json> result;
  std::string resultText;  // a result already written as JSON text; used when `result` is empty
  std::optional<Fehler> error;
};

// Reads one line into a frame with the rules of Go's encoding/json for this record: keys match
// exactly or else without regard to case, the last duplicate wins, null leaves a field empty,
// and a field of the wrong JSON type makes the whole line unreadable.
basis::Result<Rahmen> rahmenLesen(std::string_view zeile);

// The frame as one line of JSON without the line break, `jsonrpc` always "2.0".
std::string rahmenText(const Rahmen& r);

// A success answer to `id`.
Rahmen antwort(const RohJSON& id, Json result);
// A success answer to `id` whose result is the JSON text `result`, written as it is.
Rahmen antwortText(const RohJSON& id, std::string result);
// An error answer to `id`.
Rahmen fehlerAntwort(const RohJSON& id, int64_t code, std::string message);
// A notification with optional params.
Rahmen mitteilung(std::string method, std::optional<Json> params = std::nullopt);

// The value at a path of object keys in raw params (keys matched as frames match them), or
// nullopt when any step is missing or the params do not read as objects.
std::optional<Json> paramsPfad(const RohJSON& params, std::initializer_list<std::string_view> pfad);

}  // namespace tavik::mcp
