// The memory allotment of an app's processes: how the budget of its size tier would be shared
// among them, and whether the shares fit. The deploy refuses a project whose long-running
// processes cannot fit before anything is uploaded; the control plane makes its own allotment.
//
// All functions are pure and safe to call from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "projekt/config.h"
#include "projekt/menge.h"

namespace tavik::projekt {

// The smallest share a process gets: 128Mi.
inline constexpr int64_t kMindestanteil = int64_t{128} << 20;

// The memory budget of a size tier: s 512Mi, m 2Gi, l 4Gi; an unknown size gets that of s.
Menge BudgetFuer(std::string_view size);

// The measured memory need of a process with this (completed) image and command: the largest
// of the need of the image's short name and the needs of the commands it contains; nothing when
// none is known.
std::optional<Menge> MindestspeicherFuer(std::string_view image, std::string_view command);

// Process name -> memory share in whole bytes, one entry for every process of `c`. A web or
// worker process with `memory` gets exactly that (an unreadable value counts as zero: the checks
// refuse it first); the others share what remains, giving measured needs where they fit; timed
// processes get an even part of the budget that does not count toward it.
std::map<std::string, Menge> Zuteilung(const Config& c);

struct Budgetlage {
  Menge summe;   // allotment of the web and worker processes together
  Menge budget;  // of the size tier
  bool passt = false;
};
// Whether the long-running processes fit into the tier's budget.
Budgetlage BudgetPasst(const Config& c);

// "db braucht 64Mi (gemessen 11.09. (46Mi im Ruhezustand)); …" for every process with a known
// need, in process order; empty when none is known.
std::string Bekanntbedarf(const Config& c);

}  // namespace tavik::projekt
