// Errors as values: what a client call gives back when it does not succeed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace morvalen::client {

/// What went wrong, in the categories a caller acts on.
enum class ErrorKind {
  kConnectFailed,    ///< no address of the host accepted a connection, or no greeting came
  kLoginRefused,     ///< the server answered "-" to the password
  kRefused,          ///< the server answered "-" to a command
  kConnectionLost,   ///< the connection closed, failed or timed out in the middle of a command
  kProtocol,         ///< the server sent something the protocol does not allow
  kInvalidArgument,  ///< the call cannot be sent as asked (a name with a line end, too long...)
};

/// A failure: its kind and a one-line message for people.
struct Error {
  ErrorKind kind;
  std::string message;
};

/// Either a value of type T or an Error. Check ok() (or the bool conversion) before value().
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  /// Precondition: ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  /// Precondition: !ok().
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

/// Success without a value.
struct Done {};
using Status = Result<Done>;

}  // namespace morvalen::client
