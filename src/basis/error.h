// Errors as values: a small immutable chain of messages, causes, sentinel identities and typed
// payloads, so that code can wrap an error with context and still recognise what it started as.
//
// `Error` is a cheap, copyable handle (a shared pointer to an immutable node) and is safe to share
// between threads. Results are `Result<T>` = `std::expected<T, Error>`.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavik::basis {

class Error {
 public:
  // A new error with the given message and nothing behind it. Every call makes a distinct value;
  // keep one as a shared constant to use it as a sentinel recognised by `ist`.
  explicit Error(std::string nachricht);

  // "prefix: <cause message>", unwrapping to `ursache`.
  static Error mitPrefix(std::string_view prefix, const Error& ursache);
  // A free-form message that still unwraps to `ursache` (for texts where the cause is not at
  // the end). The caller writes the cause's message into `nachricht` where it belongs.
  static Error mitUrsache(std::string nachricht, const Error& ursache);
  // An error that carries a typed value which `als<T>()` finds, also when wrapped.
  template <class T>
  static Error mitWert(std::string nachricht, T wert) {
    Error e(std::move(nachricht));
    e.knoten_ = std::make_shared<const Knoten>(
        Knoten{e.knoten_->nachricht, nullptr, std::any(std::move(wert))});
    return e;
  }
  // Like `mitWert`, with a cause behind it.
  template <class T>
  static Error mitWertUndUrsache(std::string nachricht, T wert, const Error& ursache) {
    Error e(std::move(nachricht));
    e.knoten_ = std::make_shared<const Knoten>(
        Knoten{e.knoten_->nachricht, ursache.knoten_, std::any(std::move(wert))});
    return e;
  }

  const std::string& nachricht() const { return knoten_->nachricht; }

  // True when this error or any error in its chain is `ziel` itself (errors.Is on identity).
  bool ist(const Error& ziel) const;

  // The first typed value of type T in the chain, or nullptr (errors.As).
  template <class T>
  const T* als() const {
    for (const Knoten* k = knoten_.get(); k != nullptr; k = k->ursache.get()) {
      if (const T* w = std::any_cast<T>(&k->wert)) return w;
    }
    return nullptr;
  }

  // The error directly behind this one, if any (errors.Unwrap).
  std::optional<Error> ursache() const;

  // Same identity (not merely the same message).
  bool operator==(const Error& o) const { return knoten_ == o.knoten_; }

 private:
  struct Knoten {
    std::string nachricht;
    std::shared_ptr<const Knoten> ursache;
    std::any wert;
  };
  explicit Error(std::shared_ptr<const Knoten> k) : knoten_(std::move(k)) {}

  std::shared_ptr<const Knoten> knoten_;
};

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure from a function that returns `Result<T>`.
inline std::unexpected<Error> fehlschlag(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fehlschlag(std::string nachricht) {
  return std::unexpected<Error>(Error(std::move(nachricht)));
}

}  // namespace tavik::basis
