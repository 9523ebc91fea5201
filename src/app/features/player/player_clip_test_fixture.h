#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

#include "features/player/mpv_support.h"

namespace lk::test {

// Makes output with FFmpeg's lavfi input; "" when ffmpeg is missing or fails
// (scripts/install-deps installs it).
inline QString makeLavfiMedia(const QString& input, const QStringList& outputOptions, const QString& output) {
  const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  if (ffmpeg.isEmpty()) return {};
  QProcess process;
  process.start(ffmpeg, QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), input} +
                            outputOptions + QStringList{output});
  if (!process.waitForFinished(60000) || process.exitCode() != 0) return {};
  return output;
}

// A clip of FFmpeg's colourful test pattern (no audio) made in folder.
inline QString makeTestClip(const QTemporaryDir& folder, const QString& size, int seconds) {
  return makeLavfiMedia(QStringLiteral("testsrc=duration=%1:size=%2:rate=25").arg(seconds).arg(size),
                        {QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")},
                        folder.filePath(QStringLiteral("clip.mp4")));
}

// The test pattern with a 440 Hz tone as its audio track.
inline QString makeTestClipWithTone(const QTemporaryDir& folder, const QString& size, int seconds) {
  return makeLavfiMedia(QStringLiteral("testsrc=duration=%1:size=%2:rate=25").arg(seconds).arg(size),
                        {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-pix_fmt"),
                         QStringLiteral("yuv420p")},
                        folder.filePath(QStringLiteral("clip-with-tone.mp4")));
}

// mpv options of an audio output that cannot open on any computer (a file output
// into a folder that does not exist): the engine must fall back to playing muted.
inline std::vector<MpvOption> failingAudioOutput() {
  return {{"ao", "pcm"}, {"ao-pcm-file", "/nonexistent-larkspen-folder/out.wav"}};
}

// A 440 Hz tone of the given length (WAV) made in folder.
inline QString makeTestTone(const QTemporaryDir& folder, double seconds) {
  return makeLavfiMedia(QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), {},
                        folder.filePath(QStringLiteral("tone.wav")));
}

}  // namespace lk::test
