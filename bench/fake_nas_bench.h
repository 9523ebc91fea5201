#pragma once

// The fake NAS set-ups the benchmarks share: in this process with one signed-in owner,
// or as a fake-nas process holding one generated PDF.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/http/http_client.h"
#include "core/utils/timer_source.h"
#include "fakes/fake_nas.h"
#include "fakes/qt_fetch.h"
#include "support/nas_test_client.h"
#include "support/upload_process.h"

namespace lk::bench {

// A fake NAS in this process with one owner signed in through `client`; the routes
// the benchmark adds go in before the owner.
struct SignedInNas {
  template <typename Install>
  explicit SignedInNas(Install&& install) {
    install(nas);
    const auto user = nas.addUser("bench@example.test", "Bench", "owner");
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(user.id).accessToken, timers);
  }
  ~SignedInNas() { client->close(); }
  SignedInNas(const SignedInNas&) = delete;
  SignedInNas& operator=(const SignedInNas&) = delete;

  fakes::FakeNas nas;
  QtTimerSource timers;
  std::shared_ptr<HttpClient> client;
};

// A fake-nas process (binary) on host with a generated PDF of `size` bytes under
// `fileId`; null, with the benchmark skipped, when either step fails.
inline std::unique_ptr<test::FakeNasProcess> fakeNasWithPdf(benchmark::State& state, const QString& binary,
                                                            const QString& host, const char* fileId, qint64 size) {
  auto nas = std::make_unique<test::FakeNasProcess>(binary, host);
  if (!nas->ready()) {
    state.SkipWithError("fake-nas did not start");
    return nullptr;
  }
  QNetworkAccessManager nam;
  const QByteArray body =
      QByteArray(R"({"id":")") + fileId + R"(","pdf":true,"size_bytes":)" + QByteArray::number(size) + "}";
  if (fakes::test::fetch(nam, nas->baseUrl() + "/__control/nas/files/generated", "POST", body).status != 200) {
    state.SkipWithError("fake-nas made no file");
    return nullptr;
  }
  return nas;
}

// A bare streamed download of a fake NAS file's content to `path`, each arriving piece
// appended (the reference the transfer benchmarks compare against): its time and the
// growth of this process's peak resident memory; ok when all `size` bytes arrived.
struct BareDownload {
  double seconds = 0;
  qint64 growthBytes = 0;
  bool ok = false;
};
inline BareDownload bareStreamedDownload(const std::string& baseUrl, const std::string& token, const char* fileId,
                                         const QString& path, qint64 size) {
  QNetworkAccessManager nam;
  QFile file(path);
  BareDownload out;
  if (!file.open(QIODevice::WriteOnly)) return out;
  QNetworkRequest request(QUrl(QString::fromStdString(baseUrl + "/api/v1/files/" + fileId + "/content")));
  request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(token));
  const qint64 before = test::peakRssBytes();
  QElapsedTimer clock;
  clock.start();
  QNetworkReply* reply = nam.get(request);
  reply->setReadBufferSize(1024 * 1024);
  QObject::connect(reply, &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  file.write(reply->readAll());
  file.close();
  out.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  out.growthBytes = test::peakRssBytes() - before;
  out.ok = reply->error() == QNetworkReply::NoError && QFileInfo(file).size() == size;
  reply->deleteLater();
  return out;
}

// This program run again as "--child <mode> <base URL> <token> <fresh folder>", so that
// its peak resident memory starts from a small base: the fields of its output line,
// none when it failed.
inline QList<QByteArray> childRunFields(const QString& mode, const std::string& baseUrl, const std::string& token,
                                        int timeoutMs) {
  QTemporaryDir dir;
  QProcess child;
  child.start(
      QCoreApplication::applicationFilePath(),
      {QStringLiteral("--child"), mode, QString::fromStdString(baseUrl), QString::fromStdString(token), dir.path()});
  if (!child.waitForFinished(timeoutMs) || child.exitCode() != 0) return {};
  return child.readAllStandardOutput().trimmed().split(' ');
}

}  // namespace lk::bench
