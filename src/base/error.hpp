// Error values: every fallible operation returns Result<T>, never throws
// across a module boundary.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace vesk {

// One failure. A layer that adds meaning wraps the inner error behind a
// fixed context text; the message then reads "context: inner message" and
// the inner error stays reachable for callers that need to inspect it.
class Error {
public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // "context: <inner message>", keeping `inner` reachable through inner().
  static Error wrap(std::string_view context, Error inner) {
    Error outer(std::string(context) + ": " + inner.message_);
    outer.inner_ = std::make_shared<const Error>(std::move(inner));
    return outer;
  }

  const std::string& message() const { return message_; }
  const Error* inner() const { return inner_.get(); }

  // The innermost error of the chain (this one when nothing is wrapped).
  const Error& root() const {
    const Error* e = this;
    while (e->inner_) e = e->inner_.get();
    return *e;
  }

private:
  std::string message_;
  std::shared_ptr<const Error> inner_;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

}  // namespace vesk

// g++ 12 has no monadic operations on std::expected, so errors are passed up
// with these two macros instead of hand-written if/return pairs.
//
//   TRY(saveConfig(cfg));                       // propagate, discard value
//   TRY_ASSIGN(auto cfg, loadConfig());         // propagate or bind value
//   TRY_CONTEXT("connecting to Gitea", open()); // propagate wrapped
#define VESK_CONCAT_INNER(a, b) a##b
#define VESK_CONCAT(a, b) VESK_CONCAT_INNER(a, b)

#define TRY(expr)                                                        \
  do {                                                                   \
    auto&& vesk_try_result_ = (expr);                                    \
    if (!vesk_try_result_)                                               \
      return std::unexpected(std::move(vesk_try_result_).error());       \
  } while (false)

#define TRY_CONTEXT(context, expr)                                       \
  do {                                                                   \
    auto&& vesk_try_result_ = (expr);                                    \
    if (!vesk_try_result_)                                               \
      return std::unexpected(::vesk::Error::wrap(                        \
          (context), std::move(vesk_try_result_).error()));              \
  } while (false)

#define VESK_TRY_ASSIGN_IMPL(tmp, decl, expr)                            \
  auto&& tmp = (expr);                                                   \
  if (!tmp) return std::unexpected(std::move(tmp).error());              \
  decl = std::move(tmp).value()

#define TRY_ASSIGN(decl, expr) \
  VESK_TRY_ASSIGN_IMPL(VESK_CONCAT(vesk_try_value_, __LINE__), decl, expr)
