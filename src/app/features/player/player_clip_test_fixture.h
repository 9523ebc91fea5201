#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

namespace lk::test {

// A clip of FFmpeg's colourful test pattern (no audio) made in folder; "" when ffmpeg
// is missing or fails (scripts/install-deps installs it).
inline QString makeTestClip(const QTemporaryDir& folder, const QString& size, int seconds) {
  const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  if (ffmpeg.isEmpty()) return {};
  const QString clip = folder.filePath(QStringLiteral("clip.mp4"));
  QProcess process;
  process.start(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                         QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("testsrc=duration=%1:size=%2:rate=25").arg(seconds).arg(size),
                         QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), clip});
  if (!process.waitForFinished(60000) || process.exitCode() != 0) return {};
  return clip;
}

}  // namespace lk::test
