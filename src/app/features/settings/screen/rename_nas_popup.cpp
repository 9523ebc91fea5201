/*
 * Opens a naming popup once per set just-claimed flag and runs the rename typed into it. A
 * listener hung on the caller, or a direct consumeAndShow call, consumes the flag and leads to
 * show, which builds the body, a dismiss guard and a form, then hands them to the modal. The form
 * takes a typed name through check, busy state and rename, ending in the saved signal or an error
 * text. When the modal finishes, its answer comes back to closedWith, which re-arms the flag
 * unless the answer was true. Callbacks that can outlive the popup test the scope's life before
 * touching it.
 */
#include "features/settings/screen/rename_nas_popup.h"

#include <QQmlEngine>
#include <QVariantMap>

#include "core/api/api_exception.h"
#include "core/bugreport/log_entry.h"
#include "core/bugreport/programming_error.h"
#include "core/theme/quick/modals.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("settings");
const char* const kListenerName = "renameNasPopupListener";

const char* const kBodyQml = R"(
import Larkspen.Settings.Screen
RenameNasPopupBody {}
)";

const char* const kGuardQml = R"(
import Larkspen.Theme
DismissGuard { value: true }
)";

// Follows the just-claimed flag for one caller (its parent): a change to true opens
// the popup.
class JustClaimedListener : public QObject {
public:
  // Starting from the current value means a flag that is already true here is not a rise;
  // consumeAndShow covers that case.
  JustClaimedListener(QObject* caller, bool current) : QObject(caller), last_(current) {
    setObjectName(QString::fromLatin1(kListenerName));
  }
  // True when the flag turned true since the last look.
  bool turnedTrue(bool now) {
    // Readings of false, true, true, false, true after a false start give a rise at the second and
    // the fifth only.
    const bool rose = now && !last_;
    last_ = now;
    return rose;
  }

private:
  bool last_;
};

// What one open popup closed with: true only when a button closed it.
class ModalAnswer : public QObject {
  Q_OBJECT
public:
  ModalAnswer(QObject* modal, std::function<void(bool)> closed) : QObject(modal), closed_(std::move(closed)) {
    // The signal is looked up by its text at run time, so its name and QVariant parameter must
    // match the modal's signal exactly.
    const int signal = modal->metaObject()->indexOfSignal("finished(QVariant)");
    const int slot = metaObject()->indexOfSlot("take(QVariant)");
    if (signal >= 0) QMetaObject::connect(modal, signal, this, slot);
  }

public slots:
  void take(const QVariant& result) {
    if (!closed_) return;
    // Emptying the member before the call makes the answer single-use: a second finished signal,
    // even one raised during the callback, returns at the check above.
    std::function<void(bool)> closed = std::exchange(closed_, nullptr);
    // An invalid result or one of another type, such as the string "true", counts as no answer.
    closed(result.isValid() && result.typeId() == QMetaType::Bool && result.toBool());
  }

private:
  std::function<void(bool)> closed_;
};

}  // namespace

// --- the form

RenameNasForm::RenameNasForm(Rename rename, QObject* parent) : QObject(parent), rename_(std::move(rename)) {}

// Expects text already trimmed: three spaces passed in directly would be accepted. A size of
// exactly 100 passes, 101 is refused.
std::optional<QString> RenameNasForm::validationError(const QString& trimmed) {
  if (trimmed.isEmpty()) return QString::fromUtf8(kEmpty);
  if (trimmed.size() > kMaxLength) return QString::fromUtf8(kTooLong);
  return std::nullopt;
}

// Both properties share one signal, so an unchanged pair stays silent and a changed pair is
// announced once, after both values are in place.
void RenameNasForm::set(bool busy, QString error) {
  if (busy == busy_ && error == error_) return;
  busy_ = busy;
  error_ = std::move(error);
  emit changed();
}

void RenameNasForm::clearError() {
  if (!error_.isEmpty()) set(busy_, QString());
}

void RenameNasForm::save(const QString& text) {
  // This also blocks a save after a successful one, because success never clears the flag.
  if (busy_) return;
  const QString name = text.trimmed();
  if (const std::optional<QString> refusal = validationError(name)) {
    set(false, *refusal);
    return;
  }
  set(true, QString());
  // The busy state must be set before this line: the coroutine runs at once up to its first
  // suspension, and a failure there already calls set(false, ...).
  scope_.start(run(name));
}

// The name is taken by value because the coroutine can still need it after save has returned.
QCoro::Task<void> RenameNasForm::run(QString name) {
  QString failure;
  try {
    // A missing rename function takes the same path as a refusal from the device, so its message
    // shows as the error text.
    if (!rename_)
      throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                         QString::fromLatin1(api_codes::kNotConnectedMessage));
    co_await scope_(rename_(name));
    // The popup goes now; the busy flag stays.
    emit saved();
    co_return;
  } catch (const ApiException& e) {
    failure = e.message();
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failure = QString::fromUtf8(kUnreachable);
  }
  set(false, failure);
}

// --- the popup

RenameNasPopup::RenameNasPopup(RenameNasPopupDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

RenameNasPopup::~RenameNasPopup() = default;

void RenameNasPopup::maybeShow(QObject* caller) {
  if (!caller || !deps_.watchDiscovery) return;
  // The object name marks a caller that already listens. The listener is a child of the caller, so
  // it goes with it and needs no removal here.
  if (caller->findChild<QObject*>(QString::fromLatin1(kListenerName), Qt::FindDirectChildrenOnly)) return;
  auto* listener = new JustClaimedListener(caller, deps_.justClaimed && deps_.justClaimed());
  QPointer<QObject> watched(caller);
  deps_.watchDiscovery(listener, [this, life = scope_.life(), listener, watched] {
    // Checking the caller also protects the raw listener pointer, since the listener is the
    // caller's child.
    if (!life || !watched) return;
    if (listener->turnedTrue(deps_.justClaimed && deps_.justClaimed())) consumeAndShow(watched);
  });
}

void RenameNasPopup::consumeAndShow(QObject* caller) {
  if (!caller) return;
  if (!deps_.consumeJustClaimed || !deps_.consumeJustClaimed()) return;
  // Without a screen the flag stays consumed: nothing re-arms it.
  QQuickItem* root = deps_.rootScreen ? deps_.rootScreen() : nullptr;
  if (!root) return;
  show(root);
}

QQmlComponent* RenameNasPopup::component(QQmlEngine* engine, QPointer<QQmlComponent>& cache, const char* qml,
                                         const char* name) {
  // A component belongs to the engine it was made with, so one cached for another engine is
  // replaced rather than reused.
  if (cache && cache->engine() == engine) return cache;
  cache = new QQmlComponent(engine, this);
  // The URL serves as the base for relative lookups and as the name shown in error messages.
  cache->setData(QByteArray(qml), QUrl(QStringLiteral("qrc:/Larkspen/Settings/Screen/") + QString::fromLatin1(name)));
  if (cache->isError()) bugReportLog(kComponent, QStringLiteral("error"), cache->errorString());
  return cache;
}

void RenameNasPopup::show(QQuickItem* root) {
  QQmlEngine* engine = qmlEngine(root);
  Modals* modals = engine ? engine->singletonInstance<Modals*>(qmlTypeId("Larkspen.Theme", 1, 0, "Modals")) : nullptr;
  QQmlComponent* body = engine ? component(engine, body_, kBodyQml, "RenameNasPopupHost.qml") : nullptr;
  QQmlComponent* guardComponent = engine ? component(engine, guard_, kGuardQml, "RenameNasPopupGuard.qml") : nullptr;
  // A component that is still loading is turned down as well as a failed one, since create() needs
  // it ready.
  if (!modals || !body || !body->isReady() || !guardComponent || !guardComponent->isReady()) return;
  // The dismiss lock: true for the popup's whole life, so only its buttons close it.
  QObject* guard = guardComponent->create();
  const QString name = deps_.currentDeviceName ? deps_.currentDeviceName() : QString();
  QVariantMap properties;
  properties.insert(QStringLiteral("deviceName"), name);
  // The form has no parent yet because the modal does not exist. Until it is parented below, this
  // function must delete it on failure.
  properties.insert(QStringLiteral("form"), QVariant::fromValue(form(nullptr)));
  QVariantMap options;
  options.insert(QStringLiteral("preventDismiss"), QVariant::fromValue(guard));
  options.insert(QStringLiteral("bodyProperties"), properties);
  QObject* modal = modals->showAppModal(root, body, QString::fromUtf8(kTitle), options);
  auto* made = qvariant_cast<RenameNasForm*>(properties.value(QStringLiteral("form")));
  if (!modal) {
    delete guard;
    delete made;
    return;
  }
  if (guard) guard->setParent(modal);
  if (made) made->setParent(modal);
  modal_ = modal;
  new ModalAnswer(modal, [this, life = scope_.life()](bool answeredTrue) {
    if (life) closedWith(answeredTrue);
  });
  // The entry the popup opened over; once the stack no longer holds it, the popup goes.
  const QList<int> keys = deps_.rootStackKeys ? deps_.rootStackKeys() : QList<int>();
  if (!keys.isEmpty() && deps_.watchStacks) {
    // With keys 3 and 7 the popup belongs to 7: pushing 9 leaves it open, while going back to 3
    // alone closes it.
    const int over = keys.back();
    QPointer<QObject> shown(modal);
    deps_.watchStacks(modal, [this, life = scope_.life(), over, shown] {
      if (!life || !shown || !deps_.rootStackKeys) return;
      if (!deps_.rootStackKeys().contains(over)) QMetaObject::invokeMethod(shown, "close");
    });
  }
  emit shown(modal);
}

void RenameNasPopup::closedWith(bool answeredTrue) {
  // Cleared before re-arming, so code that reacts to the flag no longer sees this popup as shown.
  modal_ = nullptr;
  if (answeredTrue) return;
  try {
    if (deps_.rearmJustClaimed) deps_.rearmJustClaimed();
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

RenameNasForm* RenameNasPopup::form(QObject* body) {
  auto* made = new RenameNasForm(deps_.renameDevice, body);
  // Without this, an object returned to QML with no parent could be garbage collected by the
  // engine.
  QQmlEngine::setObjectOwnership(made, QQmlEngine::CppOwnership);
  return made;
}

}  // namespace lk

#include "rename_nas_popup.moc"
