// Five-field cron expressions for the `schedule` of a timed process, read as the platform's
// scheduler reads them, so a schedule is refused here exactly when it would be refused there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "basis/error.h"

namespace tavik::projekt {

// The moments a schedule names: bit n of a field is set when value n matches.
struct CronPlan {
  uint64_t minuten = 0;    // 0..59
  uint32_t stunden = 0;    // 0..23
  uint32_t tage = 0;       // 1..31
  uint16_t monate = 0;     // 1..12
  uint8_t wochentage = 0;  // 0..6, 0 = Sunday
  std::string zeitzone;    // from a TZ= or CRON_TZ= prefix; empty without one
};

// Reads "minute hour day-of-month month day-of-week", fields separated by white space. Each
// field is `*`, `?`, a number or name (JAN-DEC, SUN-SAT, any letter case), a range a-b, any of
// these with a step /n, or a comma-separated list of them. A leading "TZ=<zone> " or
// "CRON_TZ=<zone> " names a zone that must be in the compiled-in zone database. Named schedules
// ("@daily") and a sixth field (seconds) are refused. Errors are German sentences that name
// the field and the part that is wrong.
basis::Result<CronPlan> cronLesen(std::string_view ausdruck);

}  // namespace tavik::projekt
