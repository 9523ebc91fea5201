/*
 * Gathers values for the settings page from the connection manager, the account card and two
 * one-time loads. The constructor connects the change signals and starts both loads; every source
 * then reports through the single changed signal, on which QML reads the getters again. Only the
 * counters and the version are stored, while the rest is computed at each read. The static
 * functions hold the decisions and depend on their arguments alone.
 */
#include "features/settings/screen/settings_screen_model.h"

#include <QQmlEngine>

#include "core/account/account_card_notifier.h"
#include "core/bugreport/programming_error.h"
#include "core/network/connection_manager.h"

namespace lk {

namespace {
const QString kComponent = QStringLiteral("settings");

// Keeps "unknown" apart from false: toBool() on a null value gives false, which would label an
// unknown role as "member".
std::optional<bool> threeValued(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  return value.toBool();
}
}  // namespace

SettingsScreenModel::SettingsScreenModel(SettingsScreenDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  if (deps_.connection) {
    connect(deps_.connection, &ConnectionManager::stateChanged, this, &SettingsScreenModel::changed);
    connect(deps_.connection, &ConnectionManager::p2pSkipReasonChanged, this, &SettingsScreenModel::changed);
  }
  followCard();
  scope_.start(loadCounters());
  scope_.start(loadVersion());
}

SettingsScreenModel::~SettingsScreenModel() = default;

void SettingsScreenModel::followCard() {
  AccountCardNotifier* card = deps_.accountCard ? deps_.accountCard() : nullptr;
  if (card == followed_) return;
  // The old card must be disconnected first, or its changes would keep notifying this model beside
  // the new card's.
  if (followed_) disconnect(followed_, nullptr, this, nullptr);
  followed_ = card;
  if (card) connect(card, &AccountCardNotifier::cardChanged, this, &SettingsScreenModel::changed);
}

QCoro::Task<void> SettingsScreenModel::loadCounters() {
  // Without a source the counters keep their initial values and nothing is announced.
  if (!deps_.p2pCounters) co_return;
  try {
    const P2PStats::Counters counters = co_await scope_(deps_.p2pCounters());
    counters_ = counters;
    emit changed();
  } catch (...) {
    // 0 and 0 stay.
    rethrowIfProgrammingError(kComponent);
  }
}

QCoro::Task<void> SettingsScreenModel::loadVersion() {
  if (!deps_.packageInfo) co_return;
  try {
    const QString version = co_await scope_(deps_.packageInfo());
    // Stored only after the wait succeeds; on failure the version stays empty and versionText
    // falls back to its dash.
    version_ = version;
    emit changed();
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
  }
}

bool SettingsScreenModel::forgetCardShown() const {
  AccountCardNotifier* card = deps_.accountCard ? deps_.accountCard() : nullptr;
  if (!card || card->failed() || !deps_.connection) return false;
  const std::optional<ConnectionProfile>& profile = deps_.connection->profile();
  // A profile can be present while offline, so the device id alone does not prove a connection;
  // the transport is passed along to settle it.
  const std::optional<QString> connected = profile ? std::optional<QString>(profile->deviceId) : std::nullopt;
  return holdsOtherNas(card->card(), connected, deps_.connection->state().transport);
}

QString SettingsScreenModel::p2pStatsText() const {
  const std::optional<QString> reason = deps_.connection ? deps_.connection->p2pSkipReason() : std::nullopt;
  return p2pText(reason, counters_);
}

bool SettingsScreenModel::holdsOtherNas(const std::optional<AccountCard>& card,
                                        const std::optional<QString>& connectedDeviceId, ConnTransport transport) {
  if (!card) return false;
  for (const CardNasEntry& entry : card->nases) {
    // With entries A and B and A connected, B makes the answer true. With A alone it is false, but
    // turns true once the transport is offline. An empty list gives false.
    const bool connected =
        connectedDeviceId && entry.deviceId == *connectedDeviceId && transport != ConnTransport::offline;
    if (!connected) return true;
  }
  return false;
}

QString SettingsScreenModel::p2pText(const std::optional<QString>& skipReason, const P2PStats::Counters& counters) {
  // A skip reason hides the counters, even when earlier attempts were counted.
  if (skipReason) return QStringLiteral("Not trying: ") + *skipReason;
  return QStringLiteral("Tried %1 times, worked %2 times").arg(counters.attempts).arg(counters.successes);
}

AppStatusTone SettingsScreenModel::roleTone(const std::optional<bool>& isAdmin, bool fromCache) {
  // A cached role stays at info even when it says administrator; only a confirmed role earns the
  // success or neutral tone.
  if (!isAdmin || fromCache) return AppStatusTone::info;
  return *isAdmin ? AppStatusTone::success : AppStatusTone::neutral;
}

QString SettingsScreenModel::roleChipLabel(const QVariant& isAdminRole, bool fromCache) {
  const std::optional<bool> admin = threeValued(isAdminRole);
  if (!admin) return QStringLiteral("checking…");
  QString label = *admin ? QStringLiteral("admin") : QStringLiteral("member");
  if (fromCache) label += QStringLiteral(" (cached)");
  return label;
}

int SettingsScreenModel::roleChipTone(const QVariant& isAdminRole, bool fromCache) {
  return static_cast<int>(roleTone(threeValued(isAdminRole), fromCache));
}

OpenSourceLicencesModel* SettingsScreenModel::licences(QObject* owner) const {
  // Only the notices are set here, so the document root and the library list keep their defaults.
  OpenSourceLicencesModel::Deps deps;
  deps.notices = deps_.licenceNotices;
  auto* model = new OpenSourceLicencesModel(std::move(deps), owner);
  // Fixes ownership on the C++ side, so the parent's lifetime decides when the model goes, not
  // QML's garbage collector.
  QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
  return model;
}

}  // namespace lk
