#include "core/http/tcp_low_delay.h"

#include <QAbstractSocket>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <mutex>
#include <vector>

// QtCore's table of object hooks (qhooks_p.h), exported for tools that watch objects
// being made; its layout is fixed for Qt 6. It is the one place where the sockets Qt's
// HTTP connections make inside QtNetwork can be reached.
extern quintptr qtHookData[];

namespace lk {
namespace {

constexpr int kHookDataSize = 1;
constexpr int kAddQObjectHook = 3;
using AddQObjectHook = void (*)(QObject*);

// Read by whichever thread makes an object.
std::atomic<AddQObjectHook> previousHook{nullptr};

bool isNetworkAccessThread(const QThread* thread) {
  // The thread each QNetworkAccessManager runs its HTTP connections on.
  static const QString name = QStringLiteral("QNetworkAccessManager thread");
  return thread && thread->objectName() == name;
}

// Runs on the socket's own thread once its constructors are done; reconnects of the
// same socket (a dropped keep-alive connection) get the option again.
void keepLowDelay(QObject* object) {
  auto* socket = qobject_cast<QAbstractSocket*>(object);
  if (!socket || socket->socketType() != QAbstractSocket::TcpSocket) return;
  const auto lowDelay = [socket] { socket->setSocketOption(QAbstractSocket::LowDelayOption, QVariant(1)); };
  QObject::connect(socket, &QAbstractSocket::connected, socket, lowDelay);
  if (socket->state() == QAbstractSocket::ConnectedState) lowDelay();
}

// The objects made on this thread since its last look, and whether one is posted.
struct PendingLook {
  std::vector<QPointer<QObject>> objects;
  bool posted = false;
  bool makingRunner = false;
};
thread_local PendingLook pendingLook;

void lookAtPending() {
  std::vector<QPointer<QObject>> objects = std::move(pendingLook.objects);
  pendingLook.objects.clear();
  pendingLook.posted = false;
  for (const QPointer<QObject>& object : objects)
    if (object && object->thread() == QThread::currentThread()) keepLowDelay(object.data());
}

// Called inside QObject's constructor, where the object is no socket yet: the look
// waits for the thread's event loop. It is never posted to the object itself: some of
// QtNetwork's objects take every queued call they get for their own (a host lookup's
// result reads it as its answer and deletes itself, and the real answer then reaches
// freed memory). A plain object of ours carries it instead.
void objectMade(QObject* object) {
  if (const AddQObjectHook previous = previousHook.load(std::memory_order_acquire)) previous(object);
  if (pendingLook.makingRunner || !isNetworkAccessThread(object->thread())) return;
  pendingLook.objects.emplace_back(object);
  if (pendingLook.posted) return;
  pendingLook.posted = true;
  pendingLook.makingRunner = true;
  auto* runner = new QObject;
  pendingLook.makingRunner = false;
  QMetaObject::invokeMethod(runner, &lookAtPending, Qt::QueuedConnection);
  runner->deleteLater();
}

// Takes the hook out if this library is unloaded before QtCore.
struct HookRemoval {
  bool installed = false;
  ~HookRemoval() {
    if (installed && qtHookData[kAddQObjectHook] == reinterpret_cast<quintptr>(&objectMade))
      qtHookData[kAddQObjectHook] = reinterpret_cast<quintptr>(previousHook.load());
  }
} hookRemoval;

}  // namespace

void enableTcpLowDelayForHttpConnections() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (qtHookData[kHookDataSize] <= static_cast<quintptr>(kAddQObjectHook)) return;
    previousHook.store(reinterpret_cast<AddQObjectHook>(qtHookData[kAddQObjectHook]), std::memory_order_release);
    qtHookData[kAddQObjectHook] = reinterpret_cast<quintptr>(&objectMade);
    hookRemoval.installed = true;
  });
}

}  // namespace lk
