#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

#include "core/bugreport/programming_error.h"

namespace lk {

// The kind of a failed claim or join, chosen by the NAS's error code.
enum class ClaimFailure {
  badCode,
  alreadyClaimed,
  phoneNotVerified,
  inviteExpired,
  notMember,
  serverRefused,    // any other code of an ApiException
  signInOrNetwork,  // anything that is not an ApiException
};

// "ClaimFailure." followed by the member name.
QString toString(ClaimFailure failure);

// By the NAS code of an ApiException; every other failure is signInOrNetwork.
ClaimFailure classifyClaimFailure(const std::exception_ptr& failure);

// What connect raises when the claim or join request fails.
class ClaimFailureException : public std::exception {
public:
  ClaimFailureException(ClaimFailure failure, std::optional<QString> code, std::exception_ptr cause);
  // From the failure that ended the request: its kind, its NAS code, and itself.
  static ClaimFailureException from(const std::exception_ptr& cause);

  ClaimFailure failure() const { return failure_; }
  const std::optional<QString>& code() const { return code_; }
  const std::exception_ptr& cause() const { return cause_; }
  // "ClaimFailureException(<failure>, code: <code>, cause: <cause>)".
  QString toString() const;
  const char* what() const noexcept override { return text_.c_str(); }

private:
  ClaimFailure failure_;
  std::optional<QString> code_;
  std::exception_ptr cause_;
  std::string text_;
};

}  // namespace lk
