/*
 * Leads a user through sign-out when the device holds offline data. present reads the pending list
 * and asks whether to keep or delete the data; keepPath and deletePath then offer to wait, to save
 * in the background or to skip. Each path calls signOut at most once, and a sheet closed without
 * an answer ends the flow with the user still signed in. The screen may vanish during any wait, so
 * it is asked for again before something is shown on it. Waiting runs the save and a modal side by
 * side, with a shared DrainModal through which whichever is ready later can close the modal.
 */
#include "features/offline/logout_gate.h"

#include <QMetaMethod>
#include <QQmlEngine>

#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/identity/user_namespace.h"
#include "core/theme/quick/modals.h"
#include "core/theme/quick/unsaved_data_sheets.h"
#include "core/utils/pending.h"
#include "features/offline/logout_data_service.h"

namespace lk {

// The wait modal and whether the save it waits for has ended.
struct DrainModal {
  // A QPointer turns null when the modal is destroyed, so a save that ends later does not call
  // into a dead object.
  QPointer<QObject> modal;
  // Covers a save that ends before the modal exists: foregroundDrain reads this once it has the
  // modal.
  bool saveEnded = false;
};

namespace {

// The wait modal's body: not dismissible, cancelled only by its own button.
const char* const kWaitBodyQml = R"(
import QtQuick
import Larkspen.Theme

Column {
    id: root
    property var modal: null
    property string savingText
    spacing: 12
    AppLoadingIndicator { objectName: "logout-wait-spinner" }
    AppText {
        objectName: "logout-wait-saving"
        width: parent.width
        text: root.savingText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
    }
    AppText {
        objectName: "logout-wait-estimate"
        width: parent.width
        text: "Estimating time remaining…"
        textFormat: Text.PlainText
        textStyle: Theme.text.bodySmall
        color: Theme.colors.onSurfaceVariant
    }
    AppTextButton {
        objectName: "logout-wait-cancel"
        label: "Cancel"
        onTapped: if (root.modal) root.modal.done("cancelled")
    }
}
)";

const char* const kGuardQml = R"(
import Larkspen.Theme
DismissGuard { value: true }
)";

QString filesWord(int count) { return count == 1 ? QStringLiteral("file") : QStringLiteral("files"); }

// Settles with what the modal finished with; empty when it went without an answer.
class ModalResult : public QObject {
  Q_OBJECT
public:
  // Signal and slot are looked up by name and connected by index. If that fails no answer could
  // ever arrive, so an empty one is set at once and the waiting coroutine does not hang.
  ModalResult(QObject* modal, std::shared_ptr<Pending<QString>> answer) : QObject(modal), answer_(std::move(answer)) {
    const int signal = modal->metaObject()->indexOfSignal("finished(QVariant)");
    const int slot = metaObject()->indexOfSlot("take(QVariant)");
    if (signal < 0 || !QMetaObject::connect(modal, signal, this, slot)) answer_->set(QString());
  }
  // As a child of the modal this object dies with it, which ends the wait even when the modal was
  // destroyed without finishing.
  ~ModalResult() override { answer_->set(QString()); }

public slots:
  void take(const QVariant& result) { answer_->set(result.isValid() ? result.toString() : QString()); }

private:
  std::shared_ptr<Pending<QString>> answer_;
};

// Holds the shared pointer by value, so the pending answer outlives the modal and ModalResult
// while it is awaited.
QCoro::Task<QString> awaitAnswer(std::shared_ptr<Pending<QString>> answer) {
  const QString text = co_await *answer;
  co_return text;
}

}  // namespace

LogoutGate::LogoutGate(Deps deps) : deps_(std::move(deps)) {}

LogoutGate::~LogoutGate() = default;

// Returns without waiting for the flow, which goes on in scope_; signOut may run later or not at
// all.
void LogoutGate::start(std::function<void()> signOut) { scope_.start(present(std::move(signOut))); }

bool LogoutGate::screenShown() const { return deps_.screen && deps_.screen(); }

void LogoutGate::notice(const char* text) const {
  if (deps_.notice) deps_.notice(QString::fromUtf8(text));
}

void LogoutGate::log(const QString& level, const QString& message) const {
  const QString component = QString::fromLatin1(kLogoutLogComponent);
  if (deps_.log)
    deps_.log(component, level, message);
  else
    bugReportLog(component, level, message);
}

QCoro::Task<void> LogoutGate::present(std::function<void()> signOut) {
  const std::optional<QString> uid = deps_.boundUid ? deps_.boundUid() : std::nullopt;
  // Without a bound user there is no offline data to ask about, so sign-out goes ahead without a
  // sheet.
  if (!uid || uid->isEmpty()) {
    signOut();
    co_return;
  }
  const PendingSyncList list = co_await scope_(deps_.service->pending());
  // The screen may have gone while the list was read. The flow then stops and does not sign out.
  if (!screenShown()) co_return;
  const PendingSyncSummary summary = pendingSyncSummaryOf(list);
  QCoro::Task<std::optional<LogoutDataChoice>> asking = showLogoutDataSheet(deps_.screen(), summary);
  const std::optional<LogoutDataChoice> choice = co_await scope_(std::move(asking));
  if (!choice || !screenShown()) co_return;
  if (*choice == LogoutDataChoice::keep) {
    co_await keepPath(list, std::move(signOut));
  } else {
    co_await deletePath(list, *uid, std::move(signOut));
  }
}

QCoro::Task<void> LogoutGate::keepPath(PendingSyncList list, std::function<void()> signOut) {
  // Nothing waits to be saved and the data stays, so there is no second question.
  if (list.isEmpty()) {
    signOut();
    co_return;
  }
  const std::optional<QString> bound = deps_.boundUid ? deps_.boundUid() : std::nullopt;
  const QString uid = bound.value_or(QString());
  // Another round happens only after a wait that did not finish; each other answer leaves the
  // function.
  while (screenShown()) {
    QCoro::Task<std::optional<PendingSyncChoice>> asking = showPendingSyncSheet(deps_.screen(), list, false);
    const std::optional<PendingSyncChoice> choice = co_await scope_(std::move(asking));
    if (!choice) co_return;
    if (*choice == PendingSyncChoice::waitHere) {
      const Drain drained = co_await foregroundDrain(static_cast<int>(list.size()));
      // The list is not read again here. A file that failed to save stays on the device, because
      // this path deletes nothing.
      if (drained == Drain::finished) {
        signOut();
        co_return;
      }
      // Some files may have been saved before the wait was cancelled, so the sheet is shown again
      // with a fresh list.
      list = co_await scope_(deps_.service->pending());
      continue;
    }
    if (*choice == PendingSyncChoice::syncInBackground) {
      // Comes before signOut, because the mandate is built from the current connection profile and
      // a detached session. A mandate that could not be made brings a notice, and sign-out still
      // follows.
      co_await mandate(false, list, uid);
      signOut();
      co_return;
    }
    signOut();
    co_return;
  }
}

QCoro::Task<void> LogoutGate::deletePath(PendingSyncList list, QString uid, std::function<void()> signOut) {
  const QString slug = UserNamespace::slugFor(uid);
  if (list.isEmpty()) {
    // Sign-out has to come first: deleteNamespaceAfterLogout refuses the namespace of the user who
    // is still signed in.
    signOut();
    const bool kept = co_await deleteOrKeep(slug);
    if (kept && screenShown()) notice(kKeptDataNotice);
    co_return;
  }
  while (screenShown()) {
    QCoro::Task<std::optional<PendingSyncChoice>> asking = showPendingSyncSheet(deps_.screen(), list, true);
    const std::optional<PendingSyncChoice> choice = co_await scope_(std::move(asking));
    if (!choice) co_return;
    if (*choice == PendingSyncChoice::waitHere) {
      const Drain drained = co_await foregroundDrain(static_cast<int>(list.size()));
      // Read after both outcomes: a cancelled wait shows the sheet again with it, a finished one
      // uses it to decide whether the data may go.
      list = co_await scope_(deps_.service->pending());
      if (drained == Drain::cancelled) continue;
      signOut();
      // A finished wait does not mean that everything was saved. If one of three files is still
      // pending, no deletion is tried and the notice tells the user that the data was kept.
      if (list.isEmpty()) {
        const bool kept = co_await deleteOrKeep(slug);
        if (!kept) co_return;
      }
      if (screenShown()) notice(kKeptDataNotice);
      co_return;
    }
    if (*choice == PendingSyncChoice::syncInBackground) {
      // True asks for the data to be deleted once the background save is through, which is how the
      // user's wish to delete is carried past sign-out.
      co_await mandate(true, list, uid);
      signOut();
      co_return;
    }
    signOut();
    // The user chose not to wait for the edits: saved copies are reclaimed and the rest of the
    // namespace stays.
    if (deps_.deleteSyncedEntriesOnly) {
      QCoro::Task<void> reclaiming = deps_.deleteSyncedEntriesOnly(slug);
      co_await scope_(std::move(reclaiming));
    }
    co_return;
  }
}

QCoro::Task<void> LogoutGate::mandate(bool deleteAfterSync, PendingSyncList list, QString uid) {
  QCoro::Task<bool> creating = deps_.service->createBackgroundSyncMandate(deleteAfterSync, std::move(list), uid);
  const bool written = co_await scope_(std::move(creating));
  if (!written && screenShown()) notice(kNoMandateNotice);
}

// True means that the data is still there. A refusal or a failed deletion is logged and not
// thrown, because sign-out has already happened by then and the caller only needs to know whether
// to show the notice.
QCoro::Task<bool> LogoutGate::deleteOrKeep(QString slug) {
  QString failure;
  try {
    // A missing callback is treated as a failed deletion, so the data counts as kept.
    if (!deps_.deleteNamespace) throw std::runtime_error("no namespace deletion in this build");
    QCoro::Task<void> deleting = deps_.deleteNamespace(slug);
    co_await scope_(std::move(deleting));
    co_return false;
  } catch (...) {
    rethrowIfProgrammingError(QString::fromLatin1(kLogoutLogComponent));
    failure = failureMessage(std::current_exception());
  }
  log(QStringLiteral("warn"),
      QStringLiteral("refused to delete namespace \"") + slug + QStringLiteral("\", keeping it: ") + failure);
  co_return true;
}

QQmlComponent* LogoutGate::waitBody(QQmlEngine* engine) {
  // The component belongs to one engine. It is reused while the engine is the same and built anew
  // for another one.
  if (waitBody_ && waitBody_->engine() == engine) return waitBody_;
  waitBody_ = new QQmlComponent(engine, engine);
  waitBody_->setData(QByteArray(kWaitBodyQml), QUrl(QStringLiteral("qrc:/Larkspen/Offline/LogoutWaitBody.qml")));
  // A component with errors is returned all the same; foregroundDrain tests isReady before using
  // it.
  if (waitBody_->isError()) log(QStringLiteral("error"), waitBody_->errorString());
  return waitBody_;
}

QCoro::Task<void> LogoutGate::saveThenClose(std::shared_ptr<DrainModal> modal) {
  try {
    // Without a save callback the wait counts as ended straight away.
    if (deps_.saveEditsNow) co_await scope_(deps_.saveEditsNow());
  } catch (...) {
    // A failed save ends the wait as finished too.
    rethrowIfProgrammingError(QString::fromLatin1(kLogoutLogComponent));
  }
  // Set before the modal is looked at. If there is no modal yet, foregroundDrain finds the flag
  // and closes the modal itself.
  modal->saveEnded = true;
  if (modal->modal) QMetaObject::invokeMethod(modal->modal, "done", Q_ARG(QVariant, QStringLiteral("finished")));
}

QCoro::Task<LogoutGate::Drain> LogoutGate::foregroundDrain(int count) {
  auto drain = std::make_shared<DrainModal>();
  // The save starts before the modal is built and does not depend on it: cancelling the wait
  // closes the modal but does not stop the save.
  scope_.start(saveThenClose(drain));
  QQuickItem* context = screenShown() ? deps_.screen() : nullptr;
  QQmlEngine* engine = context ? qmlEngine(context) : nullptr;
  Modals* modals = engine ? engine->singletonInstance<Modals*>(qmlTypeId("Larkspen.Theme", 1, 0, "Modals")) : nullptr;
  QQmlComponent* body = engine ? waitBody(engine) : nullptr;
  // With nothing to show, the wait counts as cancelled and the caller decides whether to ask
  // again.
  if (!modals || !body || !body->isReady()) co_return Drain::cancelled;
  QQmlComponent guardComponent(engine);
  guardComponent.setData(QByteArray(kGuardQml), QUrl(QStringLiteral("qrc:/Larkspen/Offline/LogoutWaitGuard.qml")));
  QObject* guard = guardComponent.create();
  QVariantMap options;
  options.insert(QStringLiteral("preventDismiss"), QVariant::fromValue(guard));
  // One file gives "Saving 1 file…", three give "Saving 3 files…".
  options.insert(
      QStringLiteral("bodyProperties"),
      QVariantMap{{QStringLiteral("savingText"), QStringLiteral("Saving ") + QString::number(count) + QLatin1Char(' ') +
                                                     filesWord(count) + QStringLiteral("…")}});
  QObject* modal = modals->showAppModal(context, body, QStringLiteral("Saving your files"), options);
  if (!modal) {
    // The guard has no parent yet, so it is deleted by hand here; otherwise the modal becomes its
    // owner below.
    delete guard;
    co_return Drain::cancelled;
  }
  if (guard) guard->setParent(modal);
  auto answer = Pending<QString>::create();
  // Owned by the modal through its QObject parent, so no pointer is kept.
  new ModalResult(modal, answer);
  drain->modal = modal;
  // Has to follow the ModalResult above, which must already be connected to hear the modal finish.
  if (drain->saveEnded) QMetaObject::invokeMethod(modal, "done", Q_ARG(QVariant, QStringLiteral("finished")));
  const QString result = co_await scope_(awaitAnswer(answer));
  // The Cancel button's answer and an empty one from a destroyed modal both count as cancelled.
  co_return result == QLatin1String("finished") ? Drain::finished : Drain::cancelled;
}

}  // namespace lk

#include "logout_gate.moc"
