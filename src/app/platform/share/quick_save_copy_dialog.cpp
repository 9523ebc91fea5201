/*
 * Shows a Qt Quick save dialog and turns its signals into the result of a coroutine. ask builds
 * the dialog, stores a Pending in answer_ and waits on it; accepted and rejected arrive in the
 * slots, and both end in finish, which drops the dialog and settles the wait. dialog_ and answer_
 * describe the one open prompt and are cleared together.
 */
#include "platform/share/quick_save_copy_dialog.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QUrl>
#include <QWindow>

namespace lk {

namespace {

constexpr char kDialogQml[] =
    "import QtQuick\n"
    "import QtQuick.Dialogs\n"
    "FileDialog {\n"
    "    objectName: \"larkspen_bugreport.saveCopyDialog\"\n"
    "    title: \"Save a copy\\u2026\"\n"
    "    fileMode: FileDialog.SaveFile\n"
    "    acceptLabel: \"Save\"\n"
    "}\n";

}  // namespace

QuickSaveCopyDialog::QuickSaveCopyDialog(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

QuickSaveCopyDialog::~QuickSaveCopyDialog() {
  // The dialog is a child and dies later, in the QObject destructor; cut off now, it can no longer
  // call a slot here.
  if (dialog_) dialog_->disconnect(this);
  // A prompt still open: its waiter unwinds here, inside the destructor.
  if (auto pending = std::exchange(answer_, nullptr)) {
    pending->fail(std::make_exception_ptr(OwnerGone{}));
    pending->resumeNow();
  }
}

// Does nothing when no prompt is open, so ask can call it unconditionally.
void QuickSaveCopyDialog::finish(std::optional<QString> answer) {
  if (dialog_) {
    dialog_->disconnect(this);
    // finish may be running inside a signal of this very dialog, so deletion waits for the event
    // loop.
    dialog_->deleteLater();
    dialog_.clear();
  }
  if (auto pending = std::exchange(answer_, nullptr)) {
    pending->set(std::move(answer));
  }
}

void QuickSaveCopyDialog::dialogAccepted() {
  // Read before finish clears dialog_. A URL that is not a local file gives an empty path and
  // counts as cancelled.
  const QUrl chosen = dialog_ ? dialog_->property("selectedFile").toUrl() : QUrl();
  const QString path = chosen.isLocalFile() ? chosen.toLocalFile() : QString();
  finish(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
}

void QuickSaveCopyDialog::dialogRejected() { finish(std::nullopt); }

QCoro::Task<std::optional<QString>> QuickSaveCopyDialog::ask(QString proposedName) {
  QQmlEngine* engine = deps_.engine ? deps_.engine() : nullptr;
  QWindow* window = deps_.window ? deps_.window() : nullptr;
  // Checked before the earlier prompt is ended, so a call without engine or window leaves that
  // prompt open.
  if (!engine || !window) co_return std::nullopt;
  // One prompt at a time: an earlier one still open ends as cancelled.
  finish(std::nullopt);
  QQmlComponent component(engine);
  component.setData(QByteArray(kDialogQml), QUrl(QStringLiteral("qrc:/larkspen/platform/SaveCopyDialog.qml")));
  QObject* dialog = component.create();
  if (!dialog) co_return std::nullopt;
  dialog->setParent(this);
  dialog_ = dialog;
  const QString folder =
      deps_.folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : deps_.folder;
  dialog->setProperty("parentWindow", QVariant::fromValue(window));
  dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder));
  dialog->setProperty("selectedFile", QUrl::fromLocalFile(folder + u'/' + proposedName));
  // The dialog's type exists only in QML, so its signals are connected by name.
  connect(dialog, SIGNAL(accepted()), this, SLOT(dialogAccepted()));
  connect(dialog, SIGNAL(rejected()), this, SLOT(dialogRejected()));
  auto answer = Pending<std::optional<QString>>::create();
  // Set before the dialog opens, so an early signal finds it. The local pointer keeps the Pending
  // alive once finish has emptied answer_.
  answer_ = answer;
  QMetaObject::invokeMethod(dialog, "open");
  auto waiting = answer->wait();
  std::optional<QString> chosen = co_await scope_(std::move(waiting));
  co_return chosen;
}

}  // namespace lk
