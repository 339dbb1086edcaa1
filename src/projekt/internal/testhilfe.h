// Shared by the module's tests: reading a project file that must pass or must be refused.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "projekt/config.h"
#include "projekt/menge.h"

namespace tavik::projekt {

// Quantities print as their canonical text in test failures.
inline void PrintTo(const Menge& m, std::ostream* os) { *os << m.text(); }

}  // namespace tavik::projekt

namespace tavik::projekt::intern {

inline Config gelesen(std::string_view json) {
  auto c = ParseProjectConfig(json);
  EXPECT_TRUE(c) << json << "\n" << (c ? "" : c.error().nachricht());
  return c ? *c : Config{};
}

inline Error abgelehnt(std::string_view json) {
  auto c = ParseProjectConfig(json);
  if (c) {
    ADD_FAILURE() << "accepted: " << json;
    return {};
  }
  const Error* e = c.error().als<Error>();
  EXPECT_NE(e, nullptr) << c.error().nachricht();
  if (e == nullptr) return {};
  EXPECT_EQ(c.error().nachricht(), e->text());
  return *e;
}

}  // namespace tavik::projekt::intern
