/*
 * Builds and walks the immutable node chains behind Error. Wrapping makes a new node that points
 * at the cause's node. Identity checks and unwrapping follow those pointers.
 */
#include "basis/error.h"

namespace tavik::basis {

Error::Error(std::string nachricht)
    : knoten_(std::make_shared<const Knoten>(Knoten{std::move(nachricht), nullptr, {}})) {}

Error Error::mitPrefix(std::string_view prefix, const Error& ursache) {
  std::string text;
  // The 2 reserves room for the ": " separator.
  text.reserve(prefix.size() + 2 + ursache.nachricht().size());
  text.append(prefix).append(": ").append(ursache.nachricht());
  return mitUrsache(std::move(text), ursache);
}

Error Error::mitUrsache(std::string nachricht, const Error& ursache) {
  return Error(std::make_shared<const Knoten>(Knoten{std::move(nachricht), ursache.knoten_, {}}));
}

bool Error::ist(const Error& ziel) const {
  // Compares node addresses, never messages, walking from this node through each cause.
  for (const Knoten* k = knoten_.get(); k != nullptr; k = k->ursache.get()) {
    if (k == ziel.knoten_.get()) return true;
  }
  return false;
}

std::optional<Error> Error::ursache() const {
  if (!knoten_->ursache) return std::nullopt;
  // The private constructor shares the cause's node, so the unwrapped error stays equal to the
  // original.
  return Error(knoten_->ursache);
}

}  // namespace tavik::basis
