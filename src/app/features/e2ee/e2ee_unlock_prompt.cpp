/*
 * Asks a host object to show the unlock dialog and lets coroutines wait for its result. show()
 * files a pending answer in open_ under a new id and passes that id to the host's "ask"; answer()
 * takes the entry out again and completes it. Changing or losing the host, or destroying the
 * prompt, completes open waits with an empty string.
 */
#include "features/e2ee/e2ee_unlock_prompt.h"

#include <QVariant>

#include "features/e2ee/e2ee_session.h"

namespace lk {

E2eeUnlockPrompt::E2eeUnlockPrompt(std::function<E2eeSessionController*()> session, QObject* parent)
    : QObject(parent), session_(std::move(session)) {}

E2eeUnlockPrompt::~E2eeUnlockPrompt() { answerAll(); }

void E2eeUnlockPrompt::setHost(QObject* host) {
  if (host_ == host) return;
  // Dialogs shown by a host that goes close without a result.
  if (host_) disconnect(host_, nullptr, this, nullptr);
  answerAll();
  host_ = host;
  if (host_) connect(host_, &QObject::destroyed, this, [this] { answerAll(); });
  emit hostChanged();
}

bool E2eeUnlockPrompt::unlocked() const {
  E2eeSessionController* session = session_ ? session_() : nullptr;
  return session && session->unlocked();
}

QCoro::Task<QString> E2eeUnlockPrompt::show() {
  if (!host_) co_return QString();
  const int id = ++next_;
  auto answer = Pending<QString>::create();
  // Filed before the host is called, so an answer given during that call finds its entry.
  open_.insert(id, answer);
  const QVariant idArg(id);
  const QVariant titleArg(kTitle);
  const bool shown = QMetaObject::invokeMethod(host_, "ask", Q_ARG(QVariant, idArg), Q_ARG(QVariant, titleArg));
  if (!shown) {
    open_.remove(id);
    co_return QString();
  }
  const QString result = co_await scope_(*answer);
  co_return result;
}

QCoro::Task<bool> E2eeUnlockPrompt::ensureUnlocked(std::function<bool()> callerAlive) {
  if (unlocked()) co_return true;
  // The result is not looked at: the session says whether the dialog unlocked it.
  co_await scope_(show());
  if (callerAlive && !callerAlive()) co_return false;
  co_return unlocked();
}

void E2eeUnlockPrompt::answer(int id, const QString& result) {
  const std::shared_ptr<Pending<QString>> pending = open_.take(id);
  if (pending) pending->set(result);
}

void E2eeUnlockPrompt::answerAll() {
  // Empties open_ first, so code resumed by set() cannot change the container being walked.
  const auto open = std::exchange(open_, {});
  for (const auto& pending : open) pending->set(QString());
}

}  // namespace lk
