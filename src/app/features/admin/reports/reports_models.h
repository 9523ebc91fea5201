#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

#include "core/nas_plane/card_time.h"

// The usage reports of the NAS's administration endpoints, read from their
// PascalCase replies. Strict: absent or null keys take their defaults, a value of
// another JSON type (also under keys read and not kept) or a required timestamp that
// is missing or unparsable fails the whole reply with JsonFormatError. Timestamps keep
// their zone: with "Z" or an offset they are held as UTC, without as local time.
namespace lk {

struct SystemTrendPoint {
  CardTime bucket;
  std::optional<double> cpuTempC;
  std::optional<double> memUsedBytes;
  std::optional<double> memTotalBytes;

  static SystemTrendPoint fromJson(const QJsonObject& json);
  bool operator==(const SystemTrendPoint& o) const {
    return bucket.isIdenticalTo(o.bucket) && cpuTempC == o.cpuTempC && memUsedBytes == o.memUsedBytes &&
           memTotalBytes == o.memTotalBytes;
  }
};

struct SystemTrendReport {
  CardTime since;
  QString bucket;  // the sampling bucket's name; empty when absent
  QList<SystemTrendPoint> points;

  static SystemTrendReport fromJson(const QJsonObject& json);
  bool operator==(const SystemTrendReport& o) const {
    return since.isIdenticalTo(o.since) && bucket == o.bucket && points == o.points;
  }
};

struct UserActivity {
  QString displayName;
  qint64 count = 0;

  static UserActivity fromJson(const QJsonObject& json);
  bool operator==(const UserActivity&) const = default;
};

struct DailyActivity {
  CardTime date;
  qint64 uploads = 0;
  qint64 downloads = 0;
  qint64 deletes = 0;

  static DailyActivity fromJson(const QJsonObject& json);
  bool operator==(const DailyActivity& o) const {
    return date.isIdenticalTo(o.date) && uploads == o.uploads && downloads == o.downloads && deletes == o.deletes;
  }
};

struct ActivityReport {
  CardTime since;
  QList<UserActivity> topUsers;
  QList<DailyActivity> dailyCounts;  // oldest first

  static ActivityReport fromJson(const QJsonObject& json);
  bool operator==(const ActivityReport& o) const {
    return since.isIdenticalTo(o.since) && topUsers == o.topUsers && dailyCounts == o.dailyCounts;
  }
};

struct StorageTrendPoint {
  CardTime takenAt;
  QString scopeLabel;
  qint64 totalBytes = 0;

  static StorageTrendPoint fromJson(const QJsonObject& json);
  bool operator==(const StorageTrendPoint& o) const {
    return takenAt.isIdenticalTo(o.takenAt) && scopeLabel == o.scopeLabel && totalBytes == o.totalBytes;
  }
};

struct StorageTrendReport {
  CardTime since;
  QList<StorageTrendPoint> points;
  qint64 totalBytes = 0;
  qint64 totalFileCount = 0;

  static StorageTrendReport fromJson(const QJsonObject& json);
  bool operator==(const StorageTrendReport& o) const {
    return since.isIdenticalTo(o.since) && points == o.points && totalBytes == o.totalBytes &&
           totalFileCount == o.totalFileCount;
  }
};

namespace reports_json {
// A required timestamp member: missing, null, not text or not a date-time throws
// JsonFormatError naming the key.
CardTime requiredTime(const QJsonObject& json, const QString& key);
}  // namespace reports_json

}  // namespace lk
