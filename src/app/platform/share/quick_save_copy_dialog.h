#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"

class QQmlEngine;
class QWindow;

namespace lk {

// "Save a copy…": a Qt Quick Dialogs file dialog in save mode over the given window,
// proposing a file name in the user's documents folder.
class QuickSaveCopyDialog : public QObject {
  Q_OBJECT
public:
  struct Deps {
    // The engine the dialog is made in and the window it opens over; asked at each
    // prompt (none: no dialog, the prompt answers none).
    std::function<QQmlEngine*()> engine;
    std::function<QWindow*()> window;
    // Where the proposed name sits; empty: the documents folder.
    QString folder;
  };

  explicit QuickSaveCopyDialog(Deps deps, QObject* parent = nullptr);
  ~QuickSaveCopyDialog() override;

  // The chosen path; none when cancelled (or when no dialog could be made).
  QCoro::Task<std::optional<QString>> ask(QString proposedName);
  // The dialog now open, for tests; none when none is.
  QObject* openDialog() const { return dialog_; }

private slots:
  void dialogAccepted();
  void dialogRejected();

private:
  void finish(std::optional<QString> answer);

  Deps deps_;
  QPointer<QObject> dialog_;
  std::shared_ptr<Pending<std::optional<QString>>> answer_;
  TaskScope scope_;
};

}  // namespace lk
