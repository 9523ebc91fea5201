#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace lk {

enum class VitalStatus { normal, warm, hot, unavailable };
enum class DiskStatus { healthy, warning, failing, unknown };
enum class AlertSeverity { info, warning, critical };

// The enum member's name ("normal", "failing"), as the screens show it through capitalize.
QString toString(VitalStatus status);
QString toString(DiskStatus status);
QString toString(AlertSeverity severity);

// What the dashboard shows of a NAS's live values, derived on the client.
struct SystemVitals {
  std::optional<double> cpuTempC;
  VitalStatus cpuStatus = VitalStatus::unavailable;
  double storageFraction = 0.0;
  QString storageText;
  QString usedText;
  double netRxMbps = 0.0;
  double netTxMbps = 0.0;
  QString uptimeText;
  QString uptimeDetail;
  double memoryFraction = 0.0;
  std::optional<qint64> pictureCopiesBytes;
  std::optional<bool> pictureCopiesPaused;

  bool operator==(const SystemVitals&) const = default;
};

// One drive as the NAS reports it.
struct DiskHealth {
  QString label;
  QString mountPath;
  DiskStatus status = DiskStatus::unknown;
  qint64 usedBytes = 0;
  qint64 totalBytes = 0;
  QString filesystem;
  bool isRemovable = false;
  bool isReadOnly = false;
  bool unreadable = false;

  bool operator==(const DiskHealth&) const = default;
};

struct AlertItem {
  AlertSeverity severity = AlertSeverity::info;
  QString title;
  QString message;
  QString time;
  std::optional<QString> actionLabel;

  bool operator==(const AlertItem&) const = default;
};

// The live data of one NAS.
struct NasDetails {
  SystemVitals vitals;
  QList<AlertItem> alerts;
  QList<DiskHealth> disks;  // in the NAS's order

  bool operator==(const NasDetails&) const = default;
  // What the screens show while nothing was fetched: "Loading...", "-", no alerts.
  static NasDetails placeholder();
};

// The raw answer of GET /api/v1/dashboard/vitals. Counters and sizes are lenient (a
// real number is cut to a whole one, any other kind reads 0); the temperature, the
// drive list, each drive's texts and flags are strict and throw JsonFormatError.
struct VitalsReading {
  std::optional<double> cpuTempC;
  qint64 netRxBytes = 0;
  qint64 netTxBytes = 0;
  qint64 uptimeSeconds = 0;
  qint64 memTotal = 0;
  qint64 memUsed = 0;
  QList<DiskHealth> disks;
  std::optional<qint64> pictureCopiesBytes;
  std::optional<bool> pictureCopiesPaused;

  // Everything but the picture copies, which the NAS's rates come before.
  static VitalsReading fromJson(const QJsonObject& json);
  // picture_copies_bytes and picture_copies_paused (strict kinds, none when absent).
  void readPictureCopies(const QJsonObject& json);
};

// "1 days" / "2 hours": the largest unit and the next one (no singular forms).
std::pair<QString, QString> uptimeTexts(qint64 seconds);
VitalStatus cpuStatusOf(const std::optional<double>& celsius);
DiskStatus diskStatusOf(const QString& smartStatus);

// used ÷ total, 0.0 below a total of 1.
double usedFractionOf(qint64 used, qint64 total);
// Used and total bytes over the drives; a sum past 64 bits stops at the largest value.
std::pair<qint64, qint64> driveTotals(const QList<DiskHealth>& disks);

// The whole derivation of one answer, the rates already computed.
NasDetails nasDetailsFrom(const VitalsReading& reading, double rxMbps, double txMbps);

struct BitrateParts {
  QString value;
  QString unit;
  bool operator==(const BitrateParts&) const = default;
};

// From megabits per second: "12.3" "Mbps", "500" "Kbps", "0" "bps".
BitrateParts formatBitrateParts(double mbps);
// The first character in upper case, the rest in lower case.
QString capitalize(const QString& text);

}  // namespace lk
