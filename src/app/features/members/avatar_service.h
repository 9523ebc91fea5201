#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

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
class AvatarService {
public:
  static constexpr qint64 kByteLimit = 153600;  // 150 KiB
  // The picked file's path; none when the dialog was cancelled.
  using PickFn = std::function<QCoro::Task<std::optional<QString>>()>;

  explicit AvatarService(PickFn pick, qint64 byteLimit = kByteLimit);

  QCoro::Task<AvatarPickResult> pickAndEncode();

  // The steps after the pick, on the file's bytes; none: unusable.
  static std::optional<AvatarEncoding> encode(const QByteArray& picture, qint64 byteLimit = kByteLimit);

private:
  PickFn pick_;
  qint64 byteLimit_;
};

}  // namespace lk
