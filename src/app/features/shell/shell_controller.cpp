/*
 * Gathers what the app's frame shows and does: the connection chip, the account, the active
 * branch, the sidebar, the dashboard summary and incoming access requests. Most getters compute
 * their value from the dependencies when asked, and the signals only say that it is time to ask
 * again. The dependencies checked here may be missing, and a getter then falls back to an offline
 * chip or an empty text. The account card's notifier can be replaced while the controller lives,
 * so watchCard() follows it from one to the next.
 */
#include "features/shell/shell_controller.h"

#include <QMimeDatabase>

#include <algorithm>

#include "core/account/account_card_notifier.h"
#include "core/network/connection_manager.h"
#include "core/theme/theme_mode_controller.h"
#include "features/auth/auth_controller.h"
#include "features/shell/shell_rules.h"

namespace lk {

ShellController::ShellController(ShellDeps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {
  if (deps_.connection) {
    connect(deps_.connection, &ConnectionManager::stateChanged, this, &ShellController::chipChanged);
    connect(deps_.connection, &ConnectionManager::profileChanged, this, &ShellController::chipChanged);
  }
  if (deps_.auth) connect(deps_.auth, &AuthController::stateChanged, this, &ShellController::accountChanged);
  if (deps_.events) connect(deps_.events, &RealtimeEvents::eventReceived, this, &ShellController::deliverEvent);
  watchCard();
}

void ShellController::watchCard() {
  AccountCardNotifier* card = deps_.accountCard ? deps_.accountCard() : nullptr;
  // The same notifier must not be connected again, or each change would be signalled twice.
  if (card == card_) return;
  card_ = card;
  emit accountChanged();
  if (!card) return;
  connect(card, &AccountCardNotifier::cardChanged, this, &ShellController::accountChanged);
  // The graph drops the notifier at sign-out and makes the next one when asked: ask
  // once the drop is over (not from inside it).
  connect(card, &QObject::destroyed, this, [this] {
    // Cleared before the signal, so that getters called by its listeners do not reach into the
    // notifier being destroyed.
    card_ = nullptr;
    emit accountChanged();
    QMetaObject::invokeMethod(this, &ShellController::watchCard, Qt::QueuedConnection);
  });
}

ShellController::~ShellController() = default;

void ShellController::setActiveBranch(int branch) {
  if (branch == activeBranch_) return;
  activeBranch_ = branch;
  emit activeBranchChanged();
}

bool ShellController::toggleSidebar() {
  collapsed_ = !collapsed_;
  emit sidebarCollapsedChanged();
  return collapsed_;
}

namespace {
// Label and tone both come from here, so they describe the same connection state.
ConnectionChipLook chipOf(const ShellDeps& deps) {
  if (!deps.connection) return connectionChipLook(ConnTransport::offline, std::nullopt, true);
  const bool hasP2p = deps.hasP2pClient ? deps.hasP2pClient() : false;
  return connectionChipLook(deps.connection->state().transport, deps.connection->profile(), hasP2p);
}
}  // namespace

QString ShellController::chipLabel() const { return chipOf(deps_).label; }
int ShellController::chipTone() const { return static_cast<int>(chipOf(deps_).tone); }

QString ShellController::displayName() const {
  if (!deps_.auth) return shellDisplayName(std::nullopt, std::nullopt, std::nullopt);
  const AuthState& state = deps_.auth->state();
  return shellDisplayName(state.firstName, state.lastName, state.email);
}

QString ShellController::email() const {
  return deps_.auth ? deps_.auth->state().email.value_or(QString()) : QString();
}

QString ShellController::avatarUrl() const {
  if (!card_ || !card_->card() || !card_->card()->profile) return QString();
  return card_->card()->profile->avatarUrl.value_or(QString());
}

QString ShellController::avatarBytes() const {
  const std::optional<QByteArray> bytes = card_ ? card_->avatarBytes() : std::nullopt;
  if (!bytes || bytes->isEmpty()) return QString();
  // Only a picture becomes a data URL: the kit's image reads nothing else.
  const QString mime = QMimeDatabase().mimeTypeForData(*bytes).name();
  if (!mime.startsWith(QLatin1String("image/"))) return QString();
  return QStringLiteral("data:") + mime + QStringLiteral(";base64,") + QString::fromLatin1(bytes->toBase64());
}

void ShellController::setDashboardSummary(bool admin, std::optional<double> storageFraction) {
  // Clamped before the comparison, so 1.2 after 1.0 counts as no change. A missing fraction stays
  // missing and does not become 0.
  if (storageFraction) storageFraction = std::clamp(*storageFraction, 0.0, 1.0);
  if (admin == admin_ && storageFraction == storage_) return;
  admin_ = admin;
  storage_ = storageFraction;
  emit dashboardChanged();
}

bool ShellController::showsBack(const QString& path, int branch) const { return shellShowsBack(path, branch); }
QString ShellController::branchRootPath(int branch) const { return shellBranchRootPath(branch); }

void ShellController::cycleTheme() {
  if (deps_.themeMode) deps_.themeMode->toggle();
}

void ShellController::logOut() {
  if (deps_.logOut) deps_.logOut();
}

void ShellController::setShellShown(bool shown) {
  // Stored even without an event source, because deliverEvent() depends on it.
  shown_ = shown;
  if (!deps_.events) return;
  // Showing an already shown shell keeps the handle it has; hiding gives it up.
  if (shown && !listening_)
    listening_ = deps_.events->listen();
  else if (!shown)
    listening_.reset();
}

void ShellController::deliverEvent(const QJsonObject& event) {
  // The signal stays connected from the constructor on, so this check is what keeps events away
  // from a hidden shell.
  if (!shown_) return;
  if (event.value(QStringLiteral("type")).toString() != QStringLiteral("access:request")) return;
  const QJsonValue data = event.value(QStringLiteral("data"));
  // Data that is missing or no object becomes an empty map, and the request is still counted and
  // announced.
  const QVariantMap map = data.isObject() ? data.toObject().toVariantMap() : QVariantMap();
  // Raised first, so that the dialog and the signal's listeners find the new count.
  ++accessRequests_;
  if (deps_.showAccessRequestDialog) deps_.showAccessRequestDialog(map);
  emit accessRequested(map);
}

}  // namespace lk
