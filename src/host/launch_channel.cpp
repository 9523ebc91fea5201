/*
 * Hands the file list of a later launch to the process already running, over a local socket.
 * start() serialises launches with a lock file, tries forward(), and listens only when no
 * connection could be made. Both ends share one wire form: forward() sends what frame() builds,
 * and accept() gathers bytes per connection until unframe() has a whole message. A one-byte answer
 * tells the sender that its files were taken; anything else counts as a refusal.
 */
#include "launch_channel.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QtEndian>

#include <cstdio>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/utils/json/json_read.h"

namespace lk {

namespace {

constexpr int kConnectMs = 2000;
// Used for the lock and, in forward(), separately for the write and for the answer, so after
// connecting a sender can wait up to 20 seconds.
constexpr int kAnswerMs = 10000;
constexpr char kTaken = '\x01';

// A directory of ours (not a link) that nobody else may enter.
bool isPrivateFolder(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
  // The mask 077 covers the group and other bits: mode 0700 passes, while 0750 leaves 050 and
  // fails.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The kernel supplies these credentials, so the peer cannot state a user of its own choosing. A
// failed query counts as a foreign peer.
bool peerIsOwnUser(qintptr descriptor) {
  struct ucred cred {};
  socklen_t size = sizeof(cred);
  if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  return size == sizeof(cred) && cred.uid == ::geteuid();
}

}  // namespace

std::optional<int> exitCodeFor(LaunchChannel::Role role) {
  switch (role) {
    case LaunchChannel::Role::forwarded:
      return 0;
    case LaunchChannel::Role::refused:
      std::fprintf(stderr, "larkspen: the running instance did not take the files\n");
      return 1;
    // Both roles go on to run; alone merely has no channel.
    case LaunchChannel::Role::instance:
    case LaunchChannel::Role::alone:
      break;
  }
  return std::nullopt;
}

QString LaunchChannel::defaultFolder() {
  // Qt checks the runtime folder's owner and mode and makes a private one of its own
  // when XDG_RUNTIME_DIR is unset or unfit.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty() || !isPrivateFolder(runtime)) return {};
  const QString folder = runtime + QStringLiteral("/larkspen");
  // The result is ignored because the folder usually exists from an earlier launch; the check
  // below decides either way.
  QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return isPrivateFolder(folder) ? folder : QString();
}

LaunchChannel::LaunchChannel(QString folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {
  connect(&server_, &QLocalServer::newConnection, this, &LaunchChannel::accept);
}

LaunchChannel::~LaunchChannel() = default;

QString LaunchChannel::socketPath() const { return folder_ + QStringLiteral("/instance"); }

LaunchChannel::Role LaunchChannel::start(const QStringList& paths) {
  if (folder_.isEmpty() || !isPrivateFolder(folder_)) return Role::alone;
  // Launches at the same moment take turns: exactly one finds no instance and becomes it.
  QLockFile lock(folder_ + QStringLiteral("/instance.lock"));
  // The lock is held until this function returns, so listen() has finished before the next launch
  // gets to forward().
  if (!lock.tryLock(kAnswerMs)) return Role::alone;
  bool refused = false;
  if (forward(paths, refused)) return Role::forwarded;
  // This must come before removeServer(): a refusal means something accepted the connection, and
  // going on would delete the socket of a live instance.
  if (refused) return Role::refused;
  // Nobody answers: a socket left by a crash goes.
  QLocalServer::removeServer(socketPath());
  if (!server_.listen(socketPath())) return Role::alone;
  return Role::instance;
}

// Blocks without an event loop. False with `refused` unset means that no connection was made, so
// the caller may become the instance; false with it set means that a peer accepted but did not
// confirm.
bool LaunchChannel::forward(const QStringList& paths, bool& refused) {
  QLocalSocket socket;
  socket.connectToServer(socketPath());
  if (!socket.waitForConnected(kConnectMs)) return false;
  socket.write(frame(paths));
  if (socket.waitForBytesWritten(kAnswerMs) && socket.waitForReadyRead(kAnswerMs) &&
      socket.read(1) == QByteArray(1, kTaken))
    return true;
  refused = true;
  return false;
}

// The list {"/a"} becomes the 6-byte body ["/a"] behind the bytes 00 00 00 06, ten bytes in all.
// An empty list still sends the body [].
QByteArray LaunchChannel::frame(const QStringList& texts) {
  const QByteArray body = QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact);
  QByteArray out(4, '\0');
  qToBigEndian<qint32>(static_cast<qint32>(body.size()), out.data());
  return out + body;
}

bool LaunchChannel::unframe(const QByteArray& buffer, QStringList& texts, bool& ok) {
  ok = false;
  if (buffer.size() < 4) return false;
  const qint32 size = qFromBigEndian<qint32>(buffer.constData());
  // Judged from the length alone, before any body is awaited. A length of exactly 1048576 is still
  // accepted.
  if (size < 0 || size > kMaxMessageBytes) return true;
  // With a length of 6, nine bytes ask for more and ten go on to parsing.
  if (buffer.size() < 4 + size) return false;
  QJsonValue message;
  try {
    message = json_read::parse(buffer.mid(4, size));
  } catch (const JsonFormatError&) {
    return true;
  }
  if (!message.isArray()) return true;
  QStringList out;
  for (const QJsonValue& value : message.toArray()) {
    const std::optional<QString> text = json_read::asText(value);
    // One entry that is not a text rejects the whole message; `texts` is assigned only after the
    // loop, so it stays untouched on failure.
    if (!text) return true;
    out << *text;
  }
  texts = std::move(out);
  ok = true;
  return true;
}

void LaunchChannel::accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The folder's mode does not stop root: the peer's user is checked as well.
    if (!peerIsOwnUser(socket->socketDescriptor())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Shared with the handler below, so a message that arrives in several pieces adds up per
    // connection.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
      *buffer += socket->readAll();
      QStringList paths;
      bool ok = false;
      if (!unframe(*buffer, paths, ok)) {
        if (buffer->size() > 4 + kMaxMessageBytes) socket->abort();
        return;
      }
      if (!ok) {
        // Closing without the answer byte is what makes the sender report a refusal.
        socket->abort();
        return;
      }
      socket->write(QByteArray(1, kTaken));
      // Unlike abort(), this lets the pending answer byte go out before the socket closes.
      socket->disconnectFromServer();
      emit received(paths);
    });
  }
}

}  // namespace lk
