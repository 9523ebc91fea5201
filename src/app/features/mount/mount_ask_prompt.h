#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"

namespace lk {

// "Mount Home as a drive on this computer?"; two names joined by " and ", three or
// more by ", " with ", and " before the last, and "drives" for more than one.
QString mountAskMessage(const QStringList& names);

// The "Mount as Drive?" question as the mount pass asks it. The root window registers
// the item that shows the modal (MountAskDialog) as the host; without one (no window
// yet) the answer is false at once. The host's ask(id, title, message) shows it and
// answers through answer(id, yes).
class MountAskPrompt : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* host READ host WRITE setHost NOTIFY hostChanged)

public:
  static inline const QString kTitle = QStringLiteral("Mount as Drive?");

  explicit MountAskPrompt(QObject* parent = nullptr) : QObject(parent) {}
  ~MountAskPrompt() override;

  QObject* host() const { return host_; }
  void setHost(QObject* host);

  QCoro::Task<bool> ask(QStringList names);
  // The modal's result: true only for "Mount".
  Q_INVOKABLE void answer(int id, bool yes);

signals:
  void hostChanged();

private:
  void answerAll(bool yes);

  QPointer<QObject> host_;
  int next_ = 0;
  QHash<int, std::shared_ptr<Pending<bool>>> open_;
  TaskScope scope_;
};

}  // namespace lk
