#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

// The outcome of picking a profile picture: cancelled (no bytes), unusable (not
// cancelled, no bytes: undecodable or too large) or success (JPEG bytes).
struct AvatarPickResult {
  bool cancelled = false;
  std::optional<QByteArray> bytes;

  static AvatarPickResult cancel() { return {.cancelled = true, .bytes = std::nullopt}; }
  static AvatarPickResult unusable() { return {}; }
  bool operator==(const AvatarPickResult&) const = default;
};

// What the encoder chose, for tests and the log.
struct AvatarEncoding {
  QByteArray jpeg;
  int width = 0;
  int height = 0;
  int quality = 0;
};

// Turns a picked picture into a small JPEG for the account card's profile: quality
// 75 at a width of at most 384 pixels, else quality 60 at most 256 wide, else
// unusable. EXIF orientation is applied (the JPEG keeps no EXIF), large pictures are
// decoded at the size needed, and scaling is smooth.
class AvatarService : public QObject {
  Q_OBJECT
  // A pick started from QML is running (a second one is refused meanwhile).
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
public:
  static constexpr qint64 kByteLimit = 153600;  // 150 KiB
  // The picked file's path; none when the dialog was cancelled.
  using PickFn = std::function<QCoro::Task<std::optional<QString>>()>;

  explicit AvatarService(PickFn pick, qint64 byteLimit = kByteLimit, QObject* parent = nullptr);

  QCoro::Task<AvatarPickResult> pickAndEncode();

  // For QML: pickAndEncode, answered by picked (cancelled; else the JPEG, empty when
  // the picture is unusable).
  Q_INVOKABLE void pick();
  bool busy() const { return busy_; }

  // The steps after the pick, on the file's bytes; none: unusable.
  static std::optional<AvatarEncoding> encode(const QByteArray& picture, qint64 byteLimit = kByteLimit);

signals:
  void picked(bool cancelled, const QByteArray& jpeg);
  void busyChanged();

private:
  QCoro::Task<void> pickForQml();

  PickFn pick_;
  qint64 byteLimit_;
  bool busy_ = false;
  TaskScope scope_;
};

}  // namespace lk
