/*
 * Turns the dashboard controller's state and the live connection into one map of plain values,
 * rebuilt whole after each controller, connection or client link signal. follow() is the entry: it
 * reads the controller, subscribes to it, and runs again when that controller is destroyed.
 * Polling belongs to the controller but is switched from here, by the active branch and by a count
 * of the models following the same controller. User actions go the other way, either into the
 * controller's coroutines or out through the navigation callbacks. The dependencies are optional
 * callbacks, so each is tested before it is called.
 */
#include "features/dashboard/dashboard_screen_model.h"

#include <QHash>

#include <utility>

#include "core/bugreport/programming_error.h"
#include "core/utils/detached.h"
#include "features/dashboard/dashboard_cards.h"
#include "features/dashboard/dashboard_controller.h"
#include "features/dashboard/device_card_data.h"

namespace lk {
namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

// A QVariant holding nullptr reaches QML as null; a default QVariant would arrive as undefined and
// fail a strict comparison with null.
QVariant textOrNull(const std::optional<QString>& text) {
  return text ? QVariant(*text) : QVariant::fromValue(nullptr);
}

// There is no default label, so a compiler that checks enum switches can report a new case. band
// leaves the switch and shares the final return with any value outside the enum.
QString vitalsCaseName(VitalsCase c) {
  switch (c) {
    case VitalsCase::offlineNoData:
      return QStringLiteral("offline");
    case VitalsCase::appOnly:
      return QStringLiteral("appOnly");
    case VitalsCase::attention:
      return QStringLiteral("attention");
    case VitalsCase::stale:
      return QStringLiteral("stale");
    case VitalsCase::band:
      break;
  }
  return QStringLiteral("band");
}

// The screens following each controller: a screen that goes stops the polling only
// when it was the last, since the router makes the next page before the old one goes.
QHash<const DashboardController*, int>& screensFollowing() {
  static QHash<const DashboardController*, int> screens;
  return screens;
}

// The entry is erased when its count reaches zero, so contains() answers whether anyone still
// follows the controller. The pointer serves only as a key and is never dereferenced, which lets
// the destroyed handler pass one whose object is already going.
void unfollow(const DashboardController* controller) {
  auto it = screensFollowing().find(controller);
  if (it != screensFollowing().end() && --it.value() <= 0) screensFollowing().erase(it);
}

}  // namespace

DashboardScreenModel::DashboardScreenModel(DashboardScreenDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  const auto life = scope_.life();
  auto rebuildNow = [this, life] {
    if (life) rebuild();
  };
  if (deps_.watchConnection) deps_.watchConnection(this, rebuildNow);
  if (deps_.watchClientLink) deps_.watchClientLink(this, rebuildNow);
  if (deps_.watchActiveBranch)
    deps_.watchActiveBranch(this, [this, life] {
      if (life) branchChanged();
    });
  follow();
}

DashboardScreenModel::~DashboardScreenModel() {
  // A controller destroyed earlier has cleared this QPointer, and its destroyed handler has
  // already given the count back, so nothing is released twice.
  if (!controller_) return;
  unfollow(controller_.data());
  // With an old and a new page on one controller the count goes from 2 to 1, the key remains and
  // polling continues. When the last page goes, 1 becomes 0, the key is erased and polling stops.
  if (!screensFollowing().contains(controller_.data())) controller_->stopPolling();
}

// Runs from the constructor and again after a controller was destroyed, so each run adds one to
// the count of the controller it finds. With no controller it still rebuilds, which gives QML a
// complete record of the initial state.
void DashboardScreenModel::follow() {
  controller_ = deps_.controller ? deps_.controller() : nullptr;
  if (DashboardController* controller = controller_.data()) {
    ++screensFollowing()[controller];
    const auto life = scope_.life();
    connect(controller, &DashboardController::stateChanged, this, [this, life] {
      if (life) rebuild();
    });
    // A rebuilt controller (sign-in, a join) is followed on the next turn, when the
    // graph has made it again.
    connect(controller, &QObject::destroyed, this, [this, life, controller] {
      unfollow(controller);
      QMetaObject::invokeMethod(
          this,
          [this, life] {
            // controller_ is tested again because the call is queued: if another follow() has
            // already found a controller, a second one would count and connect twice.
            if (life && !controller_) follow();
          },
          Qt::QueuedConnection);
    });
    // Branch 0 is the dashboard. On another branch nothing is stopped here, since branchChanged()
    // does that when the branch moves.
    if (deps_.activeBranch && deps_.activeBranch() == 0) controller->startPolling();
  }
  rebuild();
  emit pollingChanged();
}

void DashboardScreenModel::branchChanged() {
  if (!controller_) return;
  if (deps_.activeBranch && deps_.activeBranch() == 0)
    controller_->startPolling();
  else
    controller_->stopPolling();
  emit pollingChanged();
}

bool DashboardScreenModel::polling() const { return controller_ && controller_->polling(); }

std::optional<ConnTransport> DashboardScreenModel::liveTransport() const {
  if (!deps_.connectionState) return std::nullopt;
  const ConnTransport transport = deps_.connectionState().transport;
  // Offline is reported as no transport, so transport() gives QML an empty string for it, the same
  // as when there is no connection callback.
  if (transport == ConnTransport::offline) return std::nullopt;
  return transport;
}

QString DashboardScreenModel::transport() const {
  const std::optional<ConnTransport> live = liveTransport();
  return live ? connTransportName(*live) : QString();
}

QString DashboardScreenModel::link() const {
  return clientLinkName(deps_.clientLink ? deps_.clientLink() : ClientLink::other);
}

QString DashboardScreenModel::activeDeviceIdText() const {
  return deps_.activeDeviceId ? deps_.activeDeviceId().value_or(QString()) : QString();
}

// Both signals go out each time because transport, link and activeDeviceId are not stored: their
// getters ask the dependencies at each read, and QML reads them again only when connectionChanged
// tells it to.
void DashboardScreenModel::rebuild() {
  const std::optional<QString> active = deps_.activeDeviceId ? deps_.activeDeviceId() : std::nullopt;
  const ClientLink link = deps_.clientLink ? deps_.clientLink() : ClientLink::other;
  DashboardState initial;
  state_ = stateRecord(controller_ ? controller_->state() : initial, liveTransport(), link, active);
  emit stateChanged();
  emit connectionChanged();
}

// Static and free of the dependencies, so the same arguments give the same record. The keys are
// what QML reads by name, and both branches below fill the same header keys, so none is undefined
// when the list is empty.
QVariantMap DashboardScreenModel::stateRecord(const DashboardState& state, std::optional<ConnTransport> live,
                                              ClientLink link, const std::optional<QString>& activeDeviceId) {
  QVariantMap map;
  QVariantList rows;
  for (const NasSummary& nas : state.nasList) rows.append(nasSummaryToQml(nas));
  map.insert(key("nasList"), rows);
  map.insert(key("selectedNasId"), state.selectedNasId);
  QVariantMap details;
  for (auto it = state.details.cbegin(); it != state.details.cend(); ++it)
    details.insert(it.key(), nasDetailsToQml(it.value()));
  map.insert(key("details"), details);
  QVariantList files;
  for (const FileEntry& entry : state.recentFiles) files.append(QVariant::fromValue(entry));
  map.insert(key("recentFiles"), files);
  map.insert(key("recentFilesLoading"), state.recentFilesLoading);
  map.insert(key("recentFilesError"), state.recentFilesError);
  map.insert(key("error"), textOrNull(state.error));
  map.insert(key("switchError"), textOrNull(state.switchError));

  // This falls back to the first row, while the selectedNasId entry above keeps the state's raw
  // value. If the selection is "b" and the list holds only "a", selectedNas is the row of "a" and
  // selectedNasId stays "b".
  const std::optional<NasSummary> shown = selectedNasOrFirst(state);
  if (shown) {
    map.insert(key("selectedNas"), nasSummaryToQml(*shown));
    const HeaderChip chip = dashboardHeaderChip(*shown);
    map.insert(key("chipLabel"), chip.label);
    map.insert(key("chipTone"), static_cast<int>(chip.tone));
    const std::optional<NasChip> conn = nasConnChip(*shown, live, link, activeDeviceId);
    map.insert(key("heroMethod"), static_cast<int>(connectionMethodFromChip(conn)));
    map.insert(key("title"), shown->name);
  } else {
    map.insert(key("selectedNas"), QVariant::fromValue(nullptr));
    map.insert(key("title"), QStringLiteral("Dashboard"));
    map.insert(key("chipLabel"), QString());
    map.insert(key("chipTone"), 0);
    map.insert(key("heroMethod"), 0);
  }
  const NasDetails selected = state.selectedDetails();
  map.insert(key("selectedDetails"), nasDetailsToQml(selected));
  map.insert(key("selectedDetailsKnown"), state.selectedDetailsKnown());
  map.insert(key("vitalsCase"), vitalsCaseName(vitalsCaseOf(state)));
  map.insert(key("band"), vitalsBandTexts(selected.vitals));
  return map;
}

void DashboardScreenModel::selectNas(const QString& nasId) {
  // The coroutine is the controller's own and is started detached rather than in scope_, so it is
  // not tied to this screen's life. The other controller calls below do the same.
  if (controller_) runDetached(controller_->selectNas(nasId));
}

void DashboardScreenModel::refresh() {
  if (controller_) runDetached(controller_->refresh());
}

void DashboardScreenModel::reconnectNow() {
  if (controller_) runDetached(controller_->reconnectNow());
}

void DashboardScreenModel::removeTombstonedNas(const QString& nasId) {
  if (controller_) runDetached(controller_->removeTombstonedNas(nasId));
}

void DashboardScreenModel::dismissSwitchError() {
  if (controller_) controller_->dismissSwitchError();
}

void DashboardScreenModel::openNas(const QString& nasId) {
  selectNas(nasId);
  // The selection above is started even when there is no route to go to.
  if (deps_.go && deps_.routes.filesForNas) deps_.go(deps_.routes.filesForNas(nasId), QVariant());
}

void DashboardScreenModel::openFile(const FileEntry& entry) {
  // A file with parent "f7" opens folder "f7"; a folder opens by its own id. A missing or empty
  // parent leads to the plain folder page below.
  const std::optional<QString> folder = entry.isFolder() ? std::optional<QString>(entry.id) : entry.parentId;
  if (!deps_.go) return;
  if (folder && !folder->isEmpty() && deps_.filesFolderPath)
    deps_.go(deps_.filesFolderPath(*folder), QVariant());
  else
    deps_.go(QStringLiteral("/files/folder"), QVariant());
}

// Runs in scope_, unlike the controller calls, because the task uses this model's members after it
// resumes. The record is converted first and passed by value, so the coroutine holds its own copy.
void DashboardScreenModel::openDisk(const QVariantMap& disk) { scope_.start(openDiskTask(diskHealthFromQml(disk))); }

QCoro::Task<void> DashboardScreenModel::openDiskTask(DiskHealth disk) {
  // The selection of the tap: one made while the groups load does not move the target.
  const QString selected = controller_ ? controller_->state().selectedNasId : QString();
  QList<DiskDriveGroup> groups;
  if (deps_.driveGroups) {
    try {
      auto got = co_await scope_(deps_.driveGroups());
      groups = std::move(got);
    } catch (const OwnerGone&) {
      throw;
    } catch (...) {
      rethrowIfProgrammingError(QStringLiteral("dashboard"));
      // Any other failure that is not a programming error leaves no groups, so the tap still opens
      // the selected NAS's files instead of doing nothing.
      groups.clear();
    }
  }
  // diskFilesLocation() calls both routes without testing them, and an empty std::function throws
  // when called.
  if (!deps_.routes.filesForNas || !deps_.routes.filesBrowse || !deps_.go) co_return;
  const DiskLocation where = diskFilesLocation(disk, selected, groups, deps_.routes);
  deps_.go(where.location, where.extra ? QVariant(*where.extra) : QVariant());
}

void DashboardScreenModel::addNas() {
  if (deps_.push) deps_.push(QStringLiteral("/discovery"));
}

void DashboardScreenModel::openProfile() {
  if (deps_.push) deps_.push(QStringLiteral("/settings/profile"));
}

QString DashboardScreenModel::dateLabel() const {
  return dashboardDateLabel(deps_.today ? deps_.today() : QDate::currentDate());
}

}  // namespace lk
