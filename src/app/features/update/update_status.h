#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace lk {

// One answer of the NAS's update status. Unknown states are kept as they came; the
// screens treat them as "idle".
struct UpdateStatus {
  static constexpr const char* kIdle = "idle";
  static constexpr const char* kAvailable = "available";
  static constexpr const char* kInstalling = "installing";
  static constexpr const char* kWaitingNetwork = "waiting_network";
  static constexpr const char* kFailed = "failed";

  QString state = QString::fromLatin1(kIdle);
  QString currentVersion;
  QString latestTag;
  QString error;
  std::optional<QDateTime> checkedAt;
  bool frontendSupported = false;
  bool devBuild = false;
  bool serviceUnitStale = false;
  QString serviceUnitHint;
  std::optional<QDateTime> waitingSince;
  bool needsUser = false;

  bool operator==(const UpdateStatus&) const = default;

  // Absent and null keys take their defaults; a value of another JSON type throws
  // JsonFormatError. checked_at that does not parse, or of year 1 or earlier, is none.
  static UpdateStatus fromJson(const QJsonObject& json);
  // A decoded answer: anything but an object throws JsonFormatError.
  static UpdateStatus fromAnswer(const QJsonValue& answer);

  UpdateStatus copyWith(QString newState, std::optional<QString> newCurrentVersion = std::nullopt,
                        std::optional<QString> newLatestTag = std::nullopt,
                        std::optional<QString> newError = std::nullopt) const;

  // "installing" or "waiting_network".
  bool inProgress() const;
  QVariantMap toVariantMap() const;
};

}  // namespace lk
