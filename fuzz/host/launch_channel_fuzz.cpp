// A later launch's message to the running instance: arbitrary bytes. unframe is fed
// every prefix (as the instance's reads bring it) and must decide once, the same way
// as on the whole; a list it takes frames back to itself. Decided messages also go
// over a real socket to a channel listening in a private temporary folder: the
// instance takes a good message exactly once and drops the connection of a bad one.
#include <QCoreApplication>
#include <QEventLoop>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <cstdlib>

#include "host/launch_channel.h"
#include "support/fuzz_support.h"

namespace {

struct Unframed {
  bool decided = false;
  bool ok = false;
  QStringList texts;
  bool operator==(const Unframed&) const = default;
};

Unframed unframe(const QByteArray& bytes) {
  Unframed out;
  out.decided = lk::LaunchChannel::unframe(bytes, out.texts, out.ok);
  if (!out.ok && !out.texts.isEmpty()) std::abort();  // a refused message leaves the list as it was
  return out;
}

void overSocket(const QByteArray& bytes, const Unframed& expected) {
  QTemporaryDir dir(QStringLiteral("/tmp/fz-launch-XXXXXX"));
  if (!dir.isValid()) return;
  lk::LaunchChannel channel(dir.path());
  if (channel.start({}) != lk::LaunchChannel::Role::instance) return;
  QList<QStringList> received;
  QObject::connect(&channel, &lk::LaunchChannel::received, [&](const QStringList& paths) { received << paths; });
  QLocalSocket peer;
  peer.connectToServer(channel.socketPath());
  if (!peer.waitForConnected(2000)) return;
  peer.write(bytes);
  QByteArray answer;
  // The instance ends the connection either way once it decided.
  while (peer.state() != QLocalSocket::UnconnectedState) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    answer += peer.readAll();
  }
  answer += peer.readAll();
  QCoreApplication::processEvents();
  if (expected.ok) {
    if (answer != QByteArray(1, '\x01') || received != QList<QStringList>{expected.texts}) std::abort();
  } else {
    if (!answer.isEmpty() || !received.isEmpty()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lk::fuzz::ensureCoreApplication();
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const Unframed whole = unframe(bytes);
  // Where the message is decided: the first prefix that decides is the message's end.
  qsizetype end = -1;
  for (qsizetype n = 0; n <= bytes.size(); ++n) {
    // Every length is slow for long inputs; the bytes around the length field and
    // the frame's end are the ones that matter.
    if (n > 8 && n < bytes.size() - 8 && n % 64 != 0) continue;
    const Unframed part = unframe(bytes.left(n));
    if (!part.decided) {
      if (end >= 0) std::abort();  // undecided again after more bytes came
      continue;
    }
    if (end < 0) end = n;
    if (part != whole) std::abort();  // later bytes changed the message
  }
  if (whole.decided != (end >= 0)) std::abort();
  if (whole.ok) {
    const Unframed again = unframe(lk::LaunchChannel::frame(whole.texts));
    if (!again.ok || again.texts != whole.texts) std::abort();
  }
  if (whole.decided) overSocket(bytes, whole);
  return 0;
}
