#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace lk {

// Base of the failures callers may handle and retry (network, server answers,
// storage). Programming errors (std::logic_error and friends) never derive from it.
class RecoverableError : public std::runtime_error {
public:
  explicit RecoverableError(const QString& text) : std::runtime_error(text.toStdString()) {}
  explicit RecoverableError(const std::string& text) : std::runtime_error(text) {}
};

// Whether a caught failure is recoverable: any std::runtime_error (other helpers'
// failures such as storage errors derive from it) except the arithmetic ones, which
// signal a programming error just like std::logic_error does.
inline bool isRecoverable(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const std::range_error&) {
    return false;
  } catch (const std::overflow_error&) {
    return false;
  } catch (const std::underflow_error&) {
    return false;
  } catch (const std::runtime_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace lk
