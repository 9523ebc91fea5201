#pragma once

#include <optional>
#include <string>
#include <utility>

namespace lkp {

// Sentinel kinds a caller can still recognise after an error has been wrapped.
enum class ErrKind {
  None,
  DeadlineExceeded,
  NoReflexive,
  PunchTimeout,
  Malformed,
  Replay,
  Other,
};

// A failure as a text plus the sentinel it wraps; nothing in the library throws
// across its own components, errors travel as values.
struct Error {
  std::string text;
  ErrKind kind = ErrKind::Other;

  Error() = default;
  Error(std::string t, ErrKind k = ErrKind::Other) : text(std::move(t)), kind(k) {}
  bool is(ErrKind k) const { return kind == k; }
  // A new error whose text is prefix + ": " + this text, keeping the sentinel.
  Error wrap(const std::string& prefix) const { return Error(prefix + ": " + text, kind); }
};

inline const Error& deadlineError() {
  static const Error e("p2p: deadline exceeded", ErrKind::DeadlineExceeded);
  return e;
}

// A value or an error.
template <typename T>
class Result {
public:
  Result(T v) : value_(std::move(v)) {}
  Result(Error e) : error_(std::move(e)) {}
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const Error& error() const { return error_; }

private:
  std::optional<T> value_;
  Error error_;
};

// Success or an error.
class Status {
public:
  Status() = default;
  Status(Error e) : error_(std::move(e)) {}
  static Status okStatus() { return Status(); }
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

private:
  std::optional<Error> error_;
};

}  // namespace lkp
