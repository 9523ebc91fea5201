#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <stdexcept>

namespace lk {

// One file of a photo-library asset. The names ("still", "motion", "video", "raw")
// are part of item keys and ledger keys.
enum class BackupPartKind { still, motion, video, raw };

QString backupPartKindName(BackupPartKind kind);

struct BackupPart {
  BackupPartKind kind = BackupPartKind::still;
  QString name;  // the file name as the photo library gives it
  bool operator==(const BackupPart&) const = default;
};

// One photo-library asset to back up; a live photo's still comes before its motion part.
struct BackupCandidate {
  QString assetId;
  QList<BackupPart> parts;
  QDateTime modified;  // local time, whole seconds
  bool isVideo = false;
  bool isRaw = false;
  bool operator==(const BackupCandidate&) const = default;
};

struct AlbumInfo {
  QString id;
  QString name;
  bool operator==(const AlbumInfo&) const = default;
};

// What backing up one album would take.
struct AlbumMeasure {
  qint64 itemCount = 0;
  qint64 photoBytes = 0;  // parts of candidates that are neither video nor RAW
  qint64 videoBytes = 0;
  qint64 rawBytes = 0;
  qint64 unmeasured = 0;  // candidates with a part whose size could not be had
  bool operator==(const AlbumMeasure&) const = default;
};

// The failures of an asset source; what() is the text form ("AssetNotFound: " + id).
class BackupSourceError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
  QString text() const { return QString::fromStdString(what()); }
};

class BackupPermissionDenied : public BackupSourceError {
public:
  static constexpr const char* kMessage = "Camera roll permission denied";
  BackupPermissionDenied();
  QString message() const { return QString::fromLatin1(kMessage); }
};

class AssetNotFound : public BackupSourceError {
public:
  explicit AssetNotFound(const QString& assetId);
  const QString& assetId() const { return assetId_; }

private:
  QString assetId_;
};

class AssetUnreadable : public BackupSourceError {
public:
  explicit AssetUnreadable(const QString& assetId);
  const QString& assetId() const { return assetId_; }

private:
  QString assetId_;
};

}  // namespace lk
