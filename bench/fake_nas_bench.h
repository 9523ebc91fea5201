#pragma once

// The fake NAS set-ups the benchmarks share: in this process with one signed-in owner,
// or as a fake-nas process holding one generated PDF.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>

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

}  // namespace lk::bench
