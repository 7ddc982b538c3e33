// Errors as values: success, or a failure with the reason a person reads and, where the failure
// came from a system call, its errno value for callers that act on the cause.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace morvalen {

class [[nodiscard]] Status {
 public:
  /// Success.
  Status() = default;

  /// A failure described by `reason` (one line, no final period), with the errno value that
  /// caused it, or 0 when none did.
  static Status Failure(std::string reason, int error_number = 0) {
    Status status;
    status.failed_ = true;
    status.reason_ = std::move(reason);
    status.error_number_ = error_number;
    return status;
  }
  /// A failure of a system call: "`what`: " and the errno text, e.g. "Cannot open x: No such
  /// file or directory".
  static Status FromErrno(std::string_view what, int error_number) {
    std::string reason(what);
    reason += ": ";
    reason += std::strerror(error_number);
    return Failure(std::move(reason), error_number);
  }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  /// Empty on success.
  const std::string& reason() const { return reason_; }
  /// The errno value of a failure that a system call caused; 0 otherwise.
  int error_number() const { return error_number_; }

 private:
  bool failed_ = false;
  int error_number_ = 0;
  std::string reason_;
};

}  // namespace morvalen
