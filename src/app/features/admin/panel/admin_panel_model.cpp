/*
 * Presents the settings controller's drives and scheduled tasks as cards, and forwards task
 * operations and reloads to it. follow() binds the model to the current controller and runs again
 * when that is replaced; from then on each stateChanged of the controller passes its error to the
 * notice helper and emits changed(), on which the view reads the cards anew. The operations are
 * coroutines on scope_ that report failures through that same state, so only a successful run
 * shows a notice of its own.
 */
#include "features/admin/panel/admin_panel_model.h"

#include <QMetaObject>

#include <utility>

#include "core/bugreport/programming_error.h"
#include "core/utils/shell/notice_queue.h"
#include "features/admin/panel/admin_panel_texts.h"
#include "features/settings/settings_controller.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("admin-panel");

}  // namespace

AdminPanelModel::AdminPanelModel(AdminPanelDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  follow();
  if (deps_.watchReplaced) deps_.watchReplaced(this, [this] { follow(); });
}

AdminPanelModel::~AdminPanelModel() = default;

void AdminPanelModel::follow() {
  // A replaced controller may still be alive; without this its signals would go on reaching the
  // model.
  if (followed_) disconnect(followed_, nullptr, this, nullptr);
  followed_ = deps_.controller ? deps_.controller() : nullptr;
  const QString current = followed_ ? followed_->state().errorForQml() : QString();
  // Created once and kept when controllers change, starting from the error present at that moment.
  // It needs the notice queue, so without one errors_ stays null and is checked at each use.
  if (!errors_ && deps_.notices) errors_ = std::make_unique<ErrorNoticeOnce>(*deps_.notices, current);
  if (followed_) {
    connect(followed_, &SettingsController::stateChanged, this, &AdminPanelModel::stateChanged);
    // Passes on the error that the newly followed controller already has, as no stateChanged may
    // come to report it.
    if (errors_) errors_->update(current);
  }
  emit changed();
}

void AdminPanelModel::stateChanged() {
  if (errors_ && followed_) errors_->update(followed_->state().errorForQml());
  emit changed();
}

QVariantList AdminPanelModel::driveCards() const {
  QVariantList out;
  if (!followed_) return out;
  const SettingsState& state = followed_->state();
  for (const StorageDrive& drive : state.drives) {
    // Index status is kept apart from the drives and may be absent for one; constFind() tells that
    // case from a stored value without adding an entry, and the card is then built from nullopt.
    const auto found = state.driveIndexStatus.constFind(drive.id);
    const std::optional<DriveIndexStatus> index =
        found == state.driveIndexStatus.cend() ? std::nullopt : std::optional<DriveIndexStatus>(*found);
    QVariantMap card = admin_panel::driveCard(drive, index).toVariant();
    // Inserted after the card's own fields, so these values win if a key is the same.
    card.insert(QStringLiteral("id"), drive.id);
    card.insert(QStringLiteral("name"), drive.name);
    card.insert(QStringLiteral("available"), drive.isAvailable);
    out.append(card);
  }
  return out;
}

QVariantList AdminPanelModel::taskCards() const {
  QVariantList out;
  if (!followed_) return out;
  const SettingsState& state = followed_->state();
  // Whether a task is running is not part of the task itself: it comes from the state's set of
  // running ids, looked up by id.
  for (const ScheduledTask& task : state.scheduledTasks)
    out.append(QVariantMap{{QStringLiteral("id"), task.id},
                           {QStringLiteral("name"), task.name},
                           {QStringLiteral("label"), admin_panel::taskLabel(task.name)},
                           {QStringLiteral("line"), admin_panel::taskLine(task)},
                           {QStringLiteral("enabled"), task.enabled},
                           {QStringLiteral("running"), state.runningTaskIds.contains(task.id)}});
  return out;
}

bool AdminPanelModel::loading() const { return followed_ && followed_->state().isLoading; }

void AdminPanelModel::start() {
  // Not awaited: it joins a load already running.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Queued, so the reload begins from the event loop once the caller has returned. followed_
        // is read at that time, which picks up a controller replaced in between, and Qt drops the
        // call if the model is gone by then.
        if (followed_) followed_->requestReload();
      },
      Qt::QueuedConnection);
}

void AdminPanelModel::reload() {
  if (followed_) followed_->requestReload();
}

QVariantList AdminPanelModel::offeredKinds() const {
  QVariantList out;
  if (!followed_) return out;
  // The choice depends on the tasks that exist now, so it has to be read again after one is added
  // or deleted.
  for (const admin_panel::TaskKind& kind : admin_panel::offeredTaskKinds(followed_->state().scheduledTasks))
    out.append(QVariantMap{{QStringLiteral("name"), QString::fromLatin1(kind.name)},
                           {QStringLiteral("label"), QString::fromUtf8(kind.label)}});
  return out;
}

QVariantList AdminPanelModel::presets() {
  QVariantList out;
  for (const admin_panel::TaskPreset& preset : admin_panel::taskPresets())
    out.append(QVariantMap{{QStringLiteral("cron"), QString::fromLatin1(preset.cron)},
                           {QStringLiteral("label"), QString::fromUtf8(preset.label)}});
  return out;
}

QString AdminPanelModel::taskLabel(const QString& name) { return admin_panel::taskLabel(name); }

// These wrappers return nothing to wait for; the coroutines take their strings by value, so the
// caller's arguments may go away while a request is running.
void AdminPanelModel::toggleTask(const QString& taskId) { scope_.start(toggle(taskId)); }
void AdminPanelModel::runTaskNow(const QString& taskId) { scope_.start(run(taskId)); }
void AdminPanelModel::deleteTask(const QString& taskId) { scope_.start(remove(taskId)); }
void AdminPanelModel::addTask(const QString& kind, const QString& cronExpr, bool enabled) {
  scope_.start(add(kind, cronExpr, enabled));
}

// The controller puts its failures into the state's error (the frame's snack bar);
// what else fails (a task gone from the list meanwhile) ends the call quietly.
QCoro::Task<void> AdminPanelModel::toggle(QString taskId) {
  QPointer<SettingsController> controller = followed_;
  if (!controller) co_return;
  try {
    co_await scope_(controller->toggleScheduledTask(std::move(taskId)));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

// Runs a task at once and confirms it by its label.
QCoro::Task<void> AdminPanelModel::run(QString taskId) {
  QPointer<SettingsController> controller = followed_;
  if (!controller) co_return;
  // The label is looked up before the request because taskId is moved into it, and because the
  // task list may have changed by the time the reply comes.
  QString label;
  for (const ScheduledTask& task : controller->state().scheduledTasks)
    if (task.id == taskId) label = admin_panel::taskLabel(task.name);
  try {
    const bool ran = co_await scope_(controller->runTaskNow(std::move(taskId)));
    // A false result shows nothing here; its reason is left to the state's error.
    if (ran && deps_.notices) deps_.notices->showText(label + QStringLiteral(" ran successfully"));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<void> AdminPanelModel::remove(QString taskId) {
  QPointer<SettingsController> controller = followed_;
  if (!controller) co_return;
  try {
    // No confirmation follows: a deletion shows by the card's absence once the state has changed.
    co_await scope_(controller->deleteScheduledTask(std::move(taskId)));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<void> AdminPanelModel::add(QString kind, QString cronExpr, bool enabled) {
  QPointer<SettingsController> controller = followed_;
  if (!controller) co_return;
  try {
    // Both strings are handed over by move, so they must not be read after this line.
    co_await scope_(controller->addScheduledTask(std::move(kind), std::move(cronExpr), enabled));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

}  // namespace lk
