#pragma once

#include <QString>
#include <QtGlobal>

#include <stdexcept>
#include <string>

namespace lk {

// The file is larger than the open cache keeps (listed so, or it grew while
// arriving).
class OpenTooLargeException : public std::runtime_error {
public:
  explicit OpenTooLargeException(qint64 limitBytes)
      : std::runtime_error("OpenTooLargeException: over " + std::to_string(limitBytes) + " bytes"),
        limitBytes_(limitBytes) {}
  qint64 limitBytes() const { return limitBytes_; }

private:
  qint64 limitBytes_;
};

// The downloaded bytes do not start with a PDF header.
class NotAPdfException : public std::runtime_error {
public:
  NotAPdfException() : std::runtime_error("NotAPdfException") {}
};

// The caller's cancel token ended the wait.
class OpenCancelled : public std::runtime_error {
public:
  OpenCancelled() : std::runtime_error("OpenCancelled") {}
};

}  // namespace lk
