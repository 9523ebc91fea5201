#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/incoming/incoming_files.h"
#include "features/open/open_target.h"

namespace lk {

class LocalOpenRegistry;

// What handling needs of the router: the local-file screens, a push, and the root
// navigator's dialog (false when it has no mounted page to show it on).
class IncomingNavigator {
public:
  virtual ~IncomingNavigator() = default;
  virtual void closeLocalScreens() = 0;
  virtual void push(const QString& route) = 0;
  virtual bool showCannotShow(const QString& title, const QString& body) = 0;
};

struct IncomingHandlerDeps {
  IncomingFiles* files = nullptr;
  LocalOpenRegistry* registry = nullptr;
  IncomingNavigator* navigator = nullptr;
  // Shows the window and asks for the focus; a refused focus is no error.
  std::function<QCoro::Task<void>()> raiseWindow;
  // The types this platform shows (registeredOpenTypesFor on the desktop).
  QList<OpenTypeRow> acceptedTypes;
  // Where the "incoming" lines go; by default the console and the bug report log.
  std::function<void(const QString&)> log;
};

// The refusal dialog's texts.
QString incomingKindsLabel(const QList<OpenTypeRow>& acceptedTypes);
QString cannotShowTitle(const QStringList& refused, int unreadable, int tooLarge);
QString cannotShowBody(const QString& kinds, int refused, int unreadable, int tooLarge);

// Absolute, no control character, a regular file after links, and it opens for reading.
bool isRegularReadableFile(const QString& path);

// Runs handleIncomingFiles whenever the pending list changes to a non-empty one or a
// count is pending, as the router does while it lives.
class IncomingFilesListener : public QObject {
  Q_OBJECT
public:
  explicit IncomingFilesListener(IncomingHandlerDeps deps, QObject* parent = nullptr);

  // Handles the pending addresses: takes and clears the batch at once, raises the
  // window, registers what can be shown and opens the local-file screen on it, logs a
  // summary and names what cannot be shown in one dialog.
  QCoro::Task<void> handleIncomingFiles(QStringList addresses);

private:
  void onPendingChanged();

  IncomingHandlerDeps deps_;
  TaskScope scope_;  // last member: destroyed first
};

// "incoming: <message>" on the console and a warning in the bug report log.
void incomingLog(const QString& message);

}  // namespace lk
