#pragma once

// Uploads of real size: a generated file that is never held whole in memory, and a
// fake-nas process to send it to (so the client's memory is measured alone).

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QtEndian>

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/utils/sha256.h"
#include "fakes/qt_fetch.h"
#include "features/files/upload/upload_source.h"
#include "support/test_support.h"

namespace lk::test {

#if defined(__SANITIZE_ADDRESS__)
// A transfer of real size under AddressSanitizer takes too long, and its memory is not ours.
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// The most memory this process has held so far.
inline qint64 peakRssBytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<qint64>(usage.ru_maxrss) * 1024;
}

// Word w of the generated file: its bytes 8w..8w+7, least significant first. A word at
// a time, so that the file stands in for one read from the page cache, not for a slow disk.
inline quint64 patternWord(quint64 w) { return ((w + 1) * 0x9E3779B97F4A7C15ull) ^ (w << 29); }
inline char patternByte(quint64 x) { return static_cast<char>(patternWord(x / 8) >> (8 * (x % 8))); }

// Byte at `offset` of the generated file, for n bytes from there.
inline void fillPattern(char* out, qint64 offset, qint64 n) {
  qint64 i = 0;
  for (; i < n && (offset + i) % 8 != 0; ++i) out[i] = patternByte(static_cast<quint64>(offset + i));
  for (; i + 8 <= n; i += 8) {
    const quint64 v = patternWord(static_cast<quint64>(offset + i) / 8);
    const quint64 bytes = qToLittleEndian(v);
    std::memcpy(out + i, &bytes, sizeof bytes);
  }
  for (; i < n; ++i) out[i] = patternByte(static_cast<quint64>(offset + i));
}

class PatternStream final : public ChunkStream {
public:
  PatternStream(qint64 start, qint64 end, qint64 chunk = 1 << 20) : at_(start), end_(end), chunk_(chunk) {}
  QCoro::Task<std::optional<QByteArray>> next() override {
    if (at_ >= end_) co_return std::nullopt;
    const qint64 n = std::min(chunk_, end_ - at_);
    QByteArray bytes(n, Qt::Uninitialized);
    fillPattern(bytes.data(), at_, n);
    at_ += n;
    co_return bytes;
  }

private:
  qint64 at_;
  qint64 end_;
  qint64 chunk_;
};

inline UploadSource patternSource(qint64 size) {
  UploadSource source = UploadSource::fromRange(size, [](qint64 start, qint64 end) -> std::unique_ptr<ChunkStream> {
    return std::make_unique<PatternStream>(start, end);
  });
  // Read as a file in the page cache would be: straight into the caller's buffer.
  source.setBlockReader([size](qint64 offset, char* into, qint64 length) -> qint64 {
    const qint64 n = std::clamp<qint64>(length, 0, std::max<qint64>(0, size - offset));
    fillPattern(into, offset, n);
    return n;
  });
  return source;
}

// Lower-case hex SHA-256 of the generated file.
inline std::string patternSha256(qint64 size) {
  lk::Sha256 hash;
  QByteArray chunk(1 << 20, Qt::Uninitialized);
  for (qint64 at = 0; at < size; at += chunk.size()) {
    const qint64 n = std::min<qint64>(chunk.size(), size - at);
    fillPattern(chunk.data(), at, n);
    hash.addData(QByteArrayView(chunk.constData(), n));
  }
  return hash.hexResult().toStdString();
}

// fake-nas in a process of its own with one NAS on an ephemeral port, and a signed-in
// user on it.
class FakeNasProcess {
public:
  // binary: the fake-nas program; host: a loopback address.
  FakeNasProcess(const QString& binary, const QString& host) {
    const QString envFile = dir_.file(QStringLiteral("fakes.env"));
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(binary, {QStringLiteral("--host"), host, QStringLiteral("--port"), QStringLiteral("0"),
                            QStringLiteral("--env-file"), envFile});
    if (!process_.waitForStarted(5000)) return;
    waitUntil([&] { return QFile::exists(envFile); });
    QFile env(envFile);
    if (!env.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : env.readAll().split('\n')) {
      if (line.startsWith("LARKSPEN_FAKE_NAS_URLS=")) baseUrl_ = line.mid(23).split(',').value(0).toStdString();
    }
    if (baseUrl_.empty()) return;
    QNetworkAccessManager nam;
    const auto signedIn = fakes::test::fetch(nam, baseUrl_ + "/__control/nas/sign-in", "POST", "{}");
    if (signedIn.status == 200) accessToken_ = signedIn.json().value("access_token", "");
  }
  ~FakeNasProcess() {
    process_.terminate();
    if (!process_.waitForFinished(10000)) process_.kill();
  }
  FakeNasProcess(const FakeNasProcess&) = delete;
  FakeNasProcess& operator=(const FakeNasProcess&) = delete;

  bool ready() const { return !accessToken_.empty(); }
  const std::string& baseUrl() const { return baseUrl_; }
  const std::string& accessToken() const { return accessToken_; }
  QString output() { return QString::fromUtf8(process_.readAll()); }

  // A control answer of the process (GET).
  nlohmann::json control(const std::string& path) const {
    QNetworkAccessManager nam;
    return fakes::test::fetch(nam, baseUrl_ + path).json();
  }

private:
  TempDir dir_;
  QProcess process_;
  std::string baseUrl_;
  std::string accessToken_;
};

}  // namespace lk::test
