/*
 * Sorts a failed claim or join request into a ClaimFailure and wraps it in an exception that keeps
 * the code and the original failure. ClaimFailureException::from is the usual way in: it
 * classifies the cause, takes its code and stores all three together.
 */
#include "features/discovery/claim_failure.h"

#include "core/api/api_exception.h"

namespace lk {
namespace {

std::optional<QString> apiCodeOf(const std::exception_ptr& failure) {
  // Rethrowing a null exception_ptr is undefined behaviour, so it is answered first. The rethrow
  // below is how the type behind the pointer is found out.
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    return e.code();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

QString toString(ClaimFailure failure) {
  switch (failure) {
    case ClaimFailure::badCode:
      return QStringLiteral("ClaimFailure.badCode");
    case ClaimFailure::alreadyClaimed:
      return QStringLiteral("ClaimFailure.alreadyClaimed");
    case ClaimFailure::phoneNotVerified:
      return QStringLiteral("ClaimFailure.phoneNotVerified");
    case ClaimFailure::inviteExpired:
      return QStringLiteral("ClaimFailure.inviteExpired");
    case ClaimFailure::notMember:
      return QStringLiteral("ClaimFailure.notMember");
    case ClaimFailure::serverRefused:
      return QStringLiteral("ClaimFailure.serverRefused");
    case ClaimFailure::signInOrNetwork:
      return QStringLiteral("ClaimFailure.signInOrNetwork");
  }
  return QStringLiteral("ClaimFailure.serverRefused");
}

ClaimFailure classifyClaimFailure(const std::exception_ptr& failure) {
  // No code means that the failure is no ApiException. The comparisons are exact and
  // case-sensitive; a code outside the list becomes serverRefused.
  const std::optional<QString> code = apiCodeOf(failure);
  if (!code) return ClaimFailure::signInOrNetwork;
  if (*code == QLatin1String("VALIDATION_BAD_CODE")) return ClaimFailure::badCode;
  if (*code == QLatin1String("CONFLICT_DEVICE_CLAIMED")) return ClaimFailure::alreadyClaimed;
  if (*code == QLatin1String("PERMISSION_PHONE_UNVERIFIED")) return ClaimFailure::phoneNotVerified;
  if (*code == QLatin1String("GONE_INVITE_LINK")) return ClaimFailure::inviteExpired;
  if (*code == QLatin1String("NOT_FOUND_MEMBERSHIP")) return ClaimFailure::notMember;
  return ClaimFailure::serverRefused;
}

// text_ is built by toString from the other three members, so it must stay declared after them.
// Storing it lets what() return a pointer that lives as long as the exception.
ClaimFailureException::ClaimFailureException(ClaimFailure failure, std::optional<QString> code,
                                             std::exception_ptr cause)
    : failure_(failure), code_(std::move(code)), cause_(std::move(cause)), text_(toString().toStdString()) {}

ClaimFailureException ClaimFailureException::from(const std::exception_ptr& cause) {
  return ClaimFailureException(classifyClaimFailure(cause), apiCodeOf(cause), cause);
}

QString ClaimFailureException::toString() const {
  // The lk:: is needed because the member toString hides the free function of that name. A missing
  // code is written as "null".
  return QStringLiteral("ClaimFailureException(") + lk::toString(failure_) + QStringLiteral(", code: ") +
         code_.value_or(QStringLiteral("null")) + QStringLiteral(", cause: ") + failureMessage(cause_) +
         QStringLiteral(")");
}

}  // namespace lk
