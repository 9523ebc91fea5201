/*
 * Opens the sheets that ask what to do with unsaved or unsynced data and turns their answers into
 * C++ values. The coroutines find the KitSheets singleton of the item's engine, let it open a
 * modal and await answerOf(), which resumes when the modal finishes or is destroyed. The body's
 * result is a string that each coroutine maps to its enum; dismissal, unknown text and a modal
 * that did not open all become nullopt. The KitSheets methods that take plain QML values open the
 * same sheets but return the modal without waiting.
 */
#include "core/theme/quick/unsaved_data_sheets.h"

#include <QMetaMethod>

#include "core/bugreport/log_entry.h"
#include "core/theme/quick/kit_services.h"
#include "core/theme/quick/modals.h"
#include "core/theme/sheets/destructive_preflight_controller.h"
#include "core/theme/sheets/unsaved_data_texts.h"
#include "core/utils/pending.h"

namespace lk {

namespace {

// Settles an answer with what the modal finished with; a modal that goes without
// finishing answers nothing.
class ModalAnswer : public QObject {
  Q_OBJECT
public:
  // Becomes a child of the modal and so dies with it, which is what lets the destructor report a
  // modal that never finished. The signal is looked up by its signature at run time; if it is
  // missing or the connection fails, the answer is settled as empty at once, since a waiting
  // coroutine could otherwise miss the result.
  ModalAnswer(QObject* modal, std::shared_ptr<Pending<QString>> answer) : QObject(modal), answer_(std::move(answer)) {
    const int signal = modal->metaObject()->indexOfSignal("finished(QVariant)");
    const int slot = metaObject()->indexOfSlot("take(QVariant)");
    if (signal < 0 || !QMetaObject::connect(modal, signal, this, slot)) answer_->set(QString());
  }
  // Also runs after take() has settled the answer, so set() can be called more than once on the
  // same Pending.
  ~ModalAnswer() override { answer_->set(QString()); }

public slots:
  // A finish with undefined arrives as an invalid QVariant and counts as a dismissal.
  void take(const QVariant& result) { answer_->set(result.isValid() ? result.toString() : QString()); }

private:
  // Shared with the waiting coroutine, so the state survives whichever of the two ends first.
  std::shared_ptr<Pending<QString>> answer_;
};

// The modal's answer: its result text, empty when dismissed (or never shown).
QCoro::Task<QString> answerOf(QObject* modal) {
  if (!modal) co_return QString();
  auto answer = Pending<QString>::create();
  new ModalAnswer(modal, answer);
  // The modal may be gone once this resumes, so it is not touched again.
  const QString text = co_await *answer;
  co_return text;
}

KitSheets* sheetsOf(QQuickItem* context) { return context ? KitSheets::of(qmlEngine(context)) : nullptr; }

// Sizes come from QML as doubles: NaN, infinities, zero and negative values give 0, and fractions
// round to the nearest byte, so 1536.5 becomes 1537.
qint64 bytesOf(double v) { return std::isfinite(v) && v > 0 ? static_cast<qint64>(std::llround(v)) : 0; }

}  // namespace

QCoro::Task<std::optional<DirtyDataDecision>> showDestructivePreflightSheet(QQuickItem* context,
                                                                            DirtyPreflightResult scan,
                                                                            SaveFirstOrchestratorFactory engines) {
  KitSheets* sheets = sheetsOf(context);
  QObject* modal = sheets ? sheets->openDestructivePreflight(context, scan, std::move(engines)) : nullptr;
  const QString answer = co_await answerOf(modal);
  // These strings are the contract with the QML body; a spelling that differs ends in nullopt
  // without an error.
  if (answer == QLatin1String("allClean")) co_return DirtyDataDecision::allClean;
  if (answer == QLatin1String("keep")) co_return DirtyDataDecision::keep;
  if (answer == QLatin1String("delete")) co_return DirtyDataDecision::delete_;
  co_return std::nullopt;
}

QCoro::Task<std::optional<LogoutDataChoice>> showLogoutDataSheet(QQuickItem* context, PendingSyncSummary summary) {
  KitSheets* sheets = sheetsOf(context);
  QObject* modal = sheets ? sheets->openLogoutData(context, summary) : nullptr;
  const QString answer = co_await answerOf(modal);
  if (answer == QLatin1String("keep")) co_return LogoutDataChoice::keep;
  if (answer == QLatin1String("delete")) co_return LogoutDataChoice::delete_;
  // No answer is kept apart from keep, so the caller can tell a dismissed sheet from a choice.
  co_return std::nullopt;
}

QCoro::Task<std::optional<PendingSyncChoice>> showPendingSyncSheet(QQuickItem* context, PendingSyncList list,
                                                                   bool deleteAfterSync) {
  KitSheets* sheets = sheetsOf(context);
  QObject* modal = sheets ? sheets->openPendingSync(context, list, deleteAfterSync) : nullptr;
  const QString answer = co_await answerOf(modal);
  if (answer == QLatin1String("waitHere")) co_return PendingSyncChoice::waitHere;
  if (answer == QLatin1String("syncInBackground")) co_return PendingSyncChoice::syncInBackground;
  if (answer == QLatin1String("skip")) co_return PendingSyncChoice::skip;
  co_return std::nullopt;
}

KitSheets* KitSheets::of(QQmlEngine* engine) {
  if (!engine) return nullptr;
  // Module, version and name must match the QML registration, or the lookup finds no type and
  // gives null.
  return engine->singletonInstance<KitSheets*>(qmlTypeId("Larkspen.Theme", 1, 0, "KitSheets"));
}

// Loads a body on first use and keeps it in the caller's cache pointer, owned by this object. A
// component that failed to load is cached as well: the error is logged once, and open() turns it
// down on each later try.
QQmlComponent* KitSheets::body(const char* file, QPointer<QQmlComponent>& cache) {
  if (cache) return cache;
  QQmlEngine* engine = qmlEngine(this);
  if (!engine) return nullptr;
  // The synchronous mode matters because open() tests isReady() right away and does not wait for
  // loading.
  cache = new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/Larkspen/Theme/components/") + QString::fromLatin1(file)),
                            QQmlComponent::PreferSynchronous, this);
  if (cache->isError()) bugReportLog(QStringLiteral("theme"), QStringLiteral("error"), cache->errorString());
  return cache;
}

QObject* KitSheets::open(QQuickItem* context, QQmlComponent* body, const QString& title,
                         const QVariantMap& properties) {
  QQmlEngine* engine = context ? qmlEngine(context) : nullptr;
  Modals* modals = engine ? engine->singletonInstance<Modals*>(qmlTypeId("Larkspen.Theme", 1, 0, "Modals")) : nullptr;
  // Null tells the callers that no sheet was shown; answerOf() then gives an empty answer instead
  // of waiting.
  if (!modals || !body || !body->isReady()) return nullptr;
  return modals->showAppModal(context, body, title, {{QStringLiteral("bodyProperties"), properties}});
}

QObject* KitSheets::openDestructivePreflight(QQuickItem* context, DirtyPreflightResult scan,
                                             SaveFirstOrchestratorFactory engines) {
  // Made before the modal, which needs it as a property, and therefore without a parent. The
  // branches below must settle who owns it: the modal if it opened, otherwise it is deleted here.
  auto* controller = new DestructivePreflightController(scan, std::move(engines));
  QObject* modal = open(context, body("DestructivePreflightBody.qml", preflight_), QStringLiteral("Unsaved Changes"),
                        {{QStringLiteral("controller"), QVariant::fromValue<QObject*>(controller)}});
  // The body's state lives as long as the sheet.
  if (modal) {
    controller->setParent(modal);
  } else {
    delete controller;
  }
  return modal;
}

QObject* KitSheets::openLogoutData(QQuickItem* context, const PendingSyncSummary& summary) {
  // A count of 0 gives an empty caption instead of a sentence about zero files.
  const QString caption = summary.count > 0 ? UnsavedDataTexts::logoutPendingCaption(summary.count) : QString();
  return open(context, body("LogoutDataSheetBody.qml", logout_), QStringLiteral("Sign out"),
              {{QStringLiteral("pendingCaption"), caption}});
}

QVariantList KitSheets::pendingSyncRows(const PendingSyncList& list) const {
  KitServices* services = KitServices::of(this);
  // Read once before the loop, so all rows are measured against the same moment. Without
  // KitServices the system clock is used.
  const QDateTime now = services ? services->now() : QDateTime::currentDateTimeUtc();
  QVariantList rows;
  for (const PendingSyncItem& item : list) {
    rows.append(QVariantMap{{QStringLiteral("fileId"), item.fileId},
                            {QStringLiteral("name"), item.name},
                            {QStringLiteral("edited"), UnsavedDataTexts::editedLabel(item.lastEdit, now)}});
  }
  return rows;
}

QObject* KitSheets::openPendingSync(QQuickItem* context, const PendingSyncList& list, bool deleteAfterSync) {
  // One count feeds both the title and the last line, so the two agree with the rows shown.
  const int n = static_cast<int>(list.size());
  return open(context, body("PendingSyncSheetBody.qml", pending_), UnsavedDataTexts::pendingSyncTitle(n),
              {{QStringLiteral("rows"), pendingSyncRows(list)},
               {QStringLiteral("lastLine"), UnsavedDataTexts::pendingSyncLastLine(n, deleteAfterSync)}});
}

QObject* KitSheets::showLogoutDataSheet(QQuickItem* context, int pendingCount) {
  PendingSyncSummary summary;
  // The count is the only field openLogoutData() reads.
  summary.count = pendingCount;
  return openLogoutData(context, summary);
}

QObject* KitSheets::showPendingSyncSheet(QQuickItem* context, const QVariantList& items, bool deleteAfterSync) {
  PendingSyncList list;
  for (const QVariant& v : items) {
    // Missing keys do not fail: the texts become empty, the size 0 and lastEdit an invalid time,
    // as it also does when the text is not an ISO date.
    const QVariantMap m = v.toMap();
    PendingSyncItem item;
    item.fileId = m.value(QStringLiteral("fileId")).toString();
    item.name = m.value(QStringLiteral("name")).toString();
    item.lastEdit = QDateTime::fromString(m.value(QStringLiteral("lastEdit")).toString(), Qt::ISODateWithMs);
    item.size = bytesOf(m.value(QStringLiteral("size")).toDouble());
    list.append(item);
  }
  return openPendingSync(context, list, deleteAfterSync);
}

QObject* KitSheets::showDestructivePreflightSheet(QQuickItem* context, int count, double totalBytes) {
  // The factory is passed empty, as QML has none to give.
  return openDestructivePreflight(context, {count, bytesOf(totalBytes)}, {});
}

QObject* KitSheets::preflightController(int count, double totalBytes) {
  auto* controller = new DestructivePreflightController({count, bytesOf(totalBytes)}, {});
  // There is no sheet here to own the controller, so the JavaScript engine may collect it once QML
  // drops its last reference.
  QQmlEngine::setObjectOwnership(controller, QQmlEngine::JavaScriptOwnership);
  return controller;
}

}  // namespace lk

#include "unsaved_data_sheets.moc"
