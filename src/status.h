#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace velmo {

// The outcome of an operation that may fail: OK, or an error code with a
// message for the log or the client. Cheap to return; failures travel as
// values through every layer and only the top of the program decides
// whether one ends the process.
class [[nodiscard]] Status {
 public:
  enum class Code { kOk, kInvalidArgument, kNotFound, kIOError, kCorruption, kUnavailable };

  Status() = default;
  static Status OK() { return {}; }
  static Status InvalidArgument(std::string message) { return {Code::kInvalidArgument, std::move(message)}; }
  static Status NotFound(std::string message) { return {Code::kNotFound, std::move(message)}; }
  static Status IOError(std::string message) { return {Code::kIOError, std::move(message)}; }
  static Status Corruption(std::string message) { return {Code::kCorruption, std::move(message)}; }
  static Status Unavailable(std::string message) { return {Code::kUnavailable, std::move(message)}; }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  // Empty for OK.
  const std::string& message() const { return message_; }

  // The operating system's number for the failure, given where a caller
  // tells one failure of a system call from another by it; 0 when none was
  // given. The message stays the text for people.
  std::uint32_t systemCode() const { return systemCode_; }

  // The same failure with the system's number beside it.
  Status withSystemCode(std::uint32_t systemCode) const {
    Status status = *this;
    status.systemCode_ = systemCode;
    return status;
  }

  // The same failure with context in front: "opening x: <message>".
  Status withContext(const std::string& context) const {
    if (ok()) return *this;
    Status status = *this;
    status.message_ = context + ": " + message_;
    return status;
  }

 private:
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  Code code_ = Code::kOk;
  std::string message_;
  std::uint32_t systemCode_ = 0;
};

// A value, or the Status that says why there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // A failure; never pass an OK status here.
  Result(Status status) : status_(std::move(status)) {}  // NOLINT: implicit by design

  bool ok() const { return value_.has_value(); }
  // OK when there is a value.
  const Status& status() const { return status_; }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace velmo
