// The upload of a packed bundle to the object-storage address the control plane hands out.
#pragma once

#include <chrono>
#include <string_view>

#include "basis/error.h"
#include "basis/http.h"

namespace tavik::bundle {

// Sends `archiv` with PUT to `adresse` as "application/gzip", at most three times: a transport
// failure or a server error (5xx) is tried again after 300 ms and then 600 ms, a refusal (4xx)
// ends at once, any status below 400 is success. An address for which no request can be built
// fails at once. The request is bounded by the client's time-out, not by the tool call's
// cancellation, so that an upload in flight is never cut off halfway.
basis::Result<void> hochladen(basis::Klient& klient, std::string_view adresse,
                              std::string_view archiv);

}  // namespace tavik::bundle
