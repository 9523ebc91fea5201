// The P2P client's reads of the library's answers: a connect result (session,
// failure stage, timing), a hand-off result and a NAT probe, each answering the
// input through the stub library. A session has a usable loopback port, and a
// hand-off base stays on that port.
#include <QDateTime>

#include <cstdlib>

#include <qcoro/qcorotask.h>

#include "core/p2p/ffi_p2p_client.h"
#include "json_core/p2p_stub_control.h"
#include "support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk;
  lk::fuzz::ensureCoreApplication();
  setP2PStubResult(reinterpret_cast<const char*>(data), size);
  FfiP2PClient::Options options;
  options.signalBaseUrl = QStringLiteral("https://signal.example.com");
  options.libraryPath = QStringLiteral(LK_FUZZ_P2P_STUB);
  FfiP2PClient client(options);
  const QString key = QStringLiteral("nas-1");
  P2PDetails details;
  details.enabled = true;
  details.publicKey = QStringLiteral("pk");
  auto connect = client.connectFor(key, details, QStringLiteral("access"), std::nullopt, std::nullopt);
  const std::optional<P2PSession> session = QCoro::waitFor(connect);
  if (const auto timing = client.lastTimingFor(key)) (void)timing->logLine();
  if (session) {
    if (session->port < 1 || session->port > 65535 || session->pathToken.isEmpty()) std::abort();
    if (client.sessionFor(key) != session) std::abort();
    (void)session->loopbackBase();
    auto handoff =
        client.handoffBase(key, QStringLiteral("file-1"), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    const std::optional<QString> base = QCoro::waitFor(handoff);
    const QString origin = QStringLiteral("http://127.0.0.1:%1/h/").arg(session->port);
    if (base && !base->startsWith(origin)) std::abort();
  } else if (!client.lastFailureFor(key)) {
    std::abort();  // a connect without a session says why
  }
  auto nat = client.probeNat();
  (void)QCoro::waitFor(nat);
  return 0;
}
