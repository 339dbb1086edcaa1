// Storage that outlives a deploy: object storage for an app (an area in a bucket and an access key
// limited to it, put into the app's environment by the control plane; calling again rotates the
// key) and the app's volumes, which can be shown and only ever grow. Answers are read leniently.
#pragma once

#include <string>

#include "basis/error.h"
#include "basis/json.h"
#include "mcp/steuerung/dienst.h"

namespace tavik::mcp {

// `tavik_storage_provision`: sets up (or renews) the object storage of `app` (empty: the project
// file in `pfad`). The text names the bucket, the area and the names of the environment entries,
// never their values.
basis::Result<std::string> speicher(const Dienst& d, const basis::RohJSON& argumente);

// `tavik_volume`: without `groesse` lists the volumes of the app; with it grows the volume of
// `prozess` to that size, sent as given (the control plane judges the notation and that it grows).
// The app is resolved before `prozess` is checked.
basis::Result<std::string> volumen(const Dienst& d, const basis::RohJSON& argumente);

}  // namespace tavik::mcp
