/*
 * Turns a yes/no question into an awaitable answer. Each ask() gets its own id and a pending entry
 * in open_, hands both texts to the host, and resumes when answer() or answerAll() settles that
 * entry.
 */
#include "features/mount/mount_ask_prompt.h"

#include <QVariant>

namespace lk {

QString mountAskMessage(const QStringList& names) {
  QString joined;
  if (names.size() <= 2) {
    joined = names.join(QStringLiteral(" and "));
  } else {
    // For A, B, C: mid(0, 2) joins to "A, B", then ", and " and "C" follow.
    joined = names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(", and ") + names.last();
  }
  const QString what = names.size() > 1 ? QStringLiteral(" as drives") : QStringLiteral(" as a drive");
  return QStringLiteral("Mount ") + joined + what + QStringLiteral(" on this computer?");
}

// Settles what is still open.
MountAskPrompt::~MountAskPrompt() { answerAll(false); }

void MountAskPrompt::setHost(QObject* host) {
  if (host_ == host) return;
  // Questions shown by a host that goes are answered no.
  if (host_) disconnect(host_, nullptr, this, nullptr);
  answerAll(false);
  host_ = host;
  if (host_) connect(host_, &QObject::destroyed, this, [this] { answerAll(false); });
  emit hostChanged();
}

QCoro::Task<bool> MountAskPrompt::ask(QStringList names) {
  if (!host_) co_return false;
  const int id = ++next_;
  auto answer = Pending<bool>::create();
  // Stored before the host is called, so an answer given inside that call finds its entry.
  open_.insert(id, answer);
  const QVariant idArg(id);
  const QVariant titleArg(kTitle);
  const QVariant messageArg(mountAskMessage(names));
  const bool shown = QMetaObject::invokeMethod(host_, "ask", Q_ARG(QVariant, idArg), Q_ARG(QVariant, titleArg),
                                               Q_ARG(QVariant, messageArg));
  if (!shown) {
    open_.remove(id);
    co_return false;
  }
  const bool yes = co_await scope_(*answer);
  co_return yes;
}

void MountAskPrompt::answer(int id, bool yes) {
  // take() removes the entry, so a second answer or an unknown id does nothing.
  const std::shared_ptr<Pending<bool>> pending = open_.take(id);
  if (pending) pending->set(yes);
}

void MountAskPrompt::answerAll(bool yes) {
  // Emptied before settling: a resumed waiter may change open_.
  const auto open = std::exchange(open_, {});
  for (const auto& pending : open) pending->set(yes);
}

}  // namespace lk
