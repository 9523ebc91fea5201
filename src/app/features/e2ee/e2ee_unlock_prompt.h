#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"

namespace lk {

class E2eeSessionController;

// The unlock dialog as C++ callers ask for it. The root window registers the item
// that shows the modal (E2eeUnlockHost) as the host; without one (no window yet) the
// dialog closes at once with no result. The host's ask(id, title) shows it and
// answers through answer(id, result).
class E2eeUnlockPrompt : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* host READ host WRITE setHost NOTIFY hostChanged)

public:
  static inline const QString kTitle = QStringLiteral("Unlock Encryption");

  explicit E2eeUnlockPrompt(std::function<E2eeSessionController*()> session, QObject* parent = nullptr);
  ~E2eeUnlockPrompt() override;

  QObject* host() const { return host_; }
  void setHost(QObject* host);

  // The dialog's result: "unlocked", "setUp", or empty when it closed without one.
  QCoro::Task<QString> show();
  // ensureE2eeUnlocked: true at once while unlocked; else the dialog, then false when
  // the caller went meanwhile (callerAlive), else whether the session is unlocked.
  QCoro::Task<bool> ensureUnlocked(std::function<bool()> callerAlive = {});

  Q_INVOKABLE void answer(int id, const QString& result);

signals:
  void hostChanged();

private:
  bool unlocked() const;
  void answerAll();

  std::function<E2eeSessionController*()> session_;
  QPointer<QObject> host_;
  int next_ = 0;
  QHash<int, std::shared_ptr<Pending<QString>>> open_;
  TaskScope scope_;
};

}  // namespace lk
