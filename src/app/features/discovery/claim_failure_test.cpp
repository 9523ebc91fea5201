/*
 * Checks how failures are sorted into kinds and how the wrapping exception prints itself. A table
 * runs each failure through both classifyClaimFailure and ClaimFailureException::from, so the two
 * cannot drift apart unnoticed.
 */
#include "features/discovery/claim_failure.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/api/api_exception.h"

namespace lk {
namespace {

// Wraps the exception in a pointer without a throw, in the form the classification takes.
std::exception_ptr apiFailure(const char* code) {
  return std::make_exception_ptr(ApiException(QString::fromLatin1(code), QStringLiteral("refused")));
}

TEST(ClaimFailureTest, EachNasCodeSelectsItsKindAndAnythingElseIsSignInOrNetwork) {
  struct Case {
    std::exception_ptr failure;
    ClaimFailure kind;
    std::optional<QString> code;
  };
  // The last rows cover the fallbacks: an unlisted code and a listed one in lower case both give
  // serverRefused while keeping their code, and a runtime_error has no code and gives
  // signInOrNetwork.
  const Case cases[] = {
      {apiFailure("VALIDATION_BAD_CODE"), ClaimFailure::badCode, QString("VALIDATION_BAD_CODE")},
      {apiFailure("CONFLICT_DEVICE_CLAIMED"), ClaimFailure::alreadyClaimed, QString("CONFLICT_DEVICE_CLAIMED")},
      {apiFailure("PERMISSION_PHONE_UNVERIFIED"), ClaimFailure::phoneNotVerified,
       QString("PERMISSION_PHONE_UNVERIFIED")},
      {apiFailure("GONE_INVITE_LINK"), ClaimFailure::inviteExpired, QString("GONE_INVITE_LINK")},
      {apiFailure("NOT_FOUND_MEMBERSHIP"), ClaimFailure::notMember, QString("NOT_FOUND_MEMBERSHIP")},
      {apiFailure("RATE_LIMITED_CLAIM"), ClaimFailure::serverRefused, QString("RATE_LIMITED_CLAIM")},
      {apiFailure("validation_bad_code"), ClaimFailure::serverRefused, QString("validation_bad_code")},
      {std::make_exception_ptr(std::runtime_error("connection refused")), ClaimFailure::signInOrNetwork, std::nullopt},
  };
  for (const Case& c : cases) {
    const ClaimFailureException e = ClaimFailureException::from(c.failure);
    EXPECT_EQ(classifyClaimFailure(c.failure), c.kind) << e.what();
    EXPECT_EQ(e.failure(), c.kind) << e.what();
    EXPECT_EQ(e.code(), c.code) << e.what();
    // Pointers compare equal only when they refer to the same exception object, so this shows that
    // the cause is passed on and not replaced.
    EXPECT_EQ(e.cause(), c.failure);
  }
}

TEST(ClaimFailureTest, TextForms) {
  EXPECT_EQ(toString(ClaimFailure::inviteExpired), "ClaimFailure.inviteExpired");
  const ClaimFailureException network =
      ClaimFailureException::from(std::make_exception_ptr(std::runtime_error("connection refused")));
  EXPECT_EQ(network.toString(),
            "ClaimFailureException(ClaimFailure.signInOrNetwork, code: null, cause: connection refused)");
  const ClaimFailureException bad = ClaimFailureException::from(apiFailure("VALIDATION_BAD_CODE"));
  // Only the start is compared, which leaves the wording of an ApiException's own message open.
  EXPECT_TRUE(
      bad.toString().startsWith("ClaimFailureException(ClaimFailure.badCode, code: VALIDATION_BAD_CODE, cause: "));
  // what() returns the text stored at construction; it has to match one built now.
  EXPECT_EQ(std::string(bad.what()), bad.toString().toStdString());
}

}  // namespace
}  // namespace lk
