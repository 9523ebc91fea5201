#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "core/http/recoverable_error.h"

namespace lk {

// A failed call to the cloud service: the HTTP status, or none when no answer came
// (time-out, connection failure) or there was no ID token to send.
class CloudApiException : public RecoverableError {
public:
  explicit CloudApiException(std::optional<int> status = std::nullopt);

  const std::optional<int>& status() const { return status_; }
  // "CloudApiException(<status>)", "CloudApiException(null)" without one.
  QString toString() const { return QString::fromUtf8(what()); }

private:
  std::optional<int> status_;
};

// Account deletion needs a fresh sign-in (401 REAUTH_REQUIRED).
class ReauthRequiredException : public CloudApiException {
public:
  ReauthRequiredException() : CloudApiException(401) {}
};

// Account deletion needs a keep-or-delete choice for these registries
// (400 CHOICE_REQUIRED).
class ChoiceRequiredException : public CloudApiException {
public:
  explicit ChoiceRequiredException(QStringList registryKeys)
      : CloudApiException(400), registryKeys_(std::move(registryKeys)) {}
  const QStringList& registryKeys() const { return registryKeys_; }

private:
  QStringList registryKeys_;
};

// The recovery half needs a fresh phone verification (403 PHONE_REAUTH_REQUIRED).
class PhoneReauthRequired : public CloudApiException {
public:
  PhoneReauthRequired() : CloudApiException(403) {}
};

}  // namespace lk
