#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/account/account_card.h"
#include "core/network/nas_connection_state.h"
#include "core/network/p2p_stats.h"
#include "core/theme/app_status_tone.h"
#include "core/utils/task_scope.h"
#include "features/settings/screen/open_source_licences.h"

namespace lk {

class AccountCardNotifier;
class ConnectionManager;

// What the settings screen reads besides the settings state, each asked when needed.
struct SettingsScreenDeps {
  ConnectionManager* connection = nullptr;  // outlives the model
  // The account card for screens; none once the graph is gone.
  std::function<AccountCardNotifier*()> accountCard;
  // The direct-connection counters (may fail: they read 0 and 0 then).
  std::function<QCoro::Task<P2PStats::Counters>()> p2pCounters;
  // The application's version text.
  std::function<QCoro::Task<QString>()> packageInfo;
  std::function<bool()> reporterInstalled;
  // The privacy page in the browser.
  std::function<void()> openPrivacyPolicy;
  // The licence page's notices registered at start (read when the page opens).
  std::function<void(std::vector<LicenseEntry>& out)> licenceNotices;
};

// The settings screen's derived values over the connection manager, the account card,
// the counters and the version: nothing of its own is kept but what those answered.
// Owned by (and gone with) the page.
class SettingsScreenModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool forgetCardShown READ forgetCardShown NOTIFY changed)
  Q_PROPERTY(QString p2pStatsText READ p2pStatsText NOTIFY changed)
  Q_PROPERTY(QString versionText READ versionText NOTIFY changed)
  Q_PROPERTY(bool reportProblemShown READ reportProblemShown NOTIFY changed)
  // No provider says otherwise on this build.
  Q_PROPERTY(bool desktopPlatform READ desktopPlatform CONSTANT)
  // Never on the desktop.
  Q_PROPERTY(bool shakeToReportShown READ shakeToReportShown CONSTANT)

public:
  static constexpr const char* kVersionUnknown = "—";

  SettingsScreenModel(SettingsScreenDeps deps, QObject* parent = nullptr);
  ~SettingsScreenModel() override;

  bool forgetCardShown() const;
  QString p2pStatsText() const;
  QString versionText() const { return version_ ? *version_ : QString::fromUtf8(kVersionUnknown); }
  bool reportProblemShown() const { return deps_.reporterInstalled && deps_.reporterInstalled(); }
  bool desktopPlatform() const { return true; }
  bool shakeToReportShown() const { return false; }

  Q_INVOKABLE void openPrivacyPolicy() const {
    if (deps_.openPrivacyPolicy) deps_.openPrivacyPolicy();
  }
  // The licence page's model, owned by (and gone with) the page's item.
  Q_INVOKABLE lk::OpenSourceLicencesModel* licences(QObject* owner) const;

  // The role chip: "checking…" while the role is unknown (null), else "admin" or
  // "member", with " (cached)" when the role came from the card alone.
  Q_INVOKABLE static QString roleChipLabel(const QVariant& isAdminRole, bool fromCache);
  // Info while unknown or cached, else success for an administrator, neutral for a member.
  Q_INVOKABLE static int roleChipTone(const QVariant& isAdminRole, bool fromCache);

  // Whether the card holds a NAS other than the one connected now (the current
  // profile's device while the transport is not offline). None (not loaded, failed,
  // no card): false.
  static bool holdsOtherNas(const std::optional<AccountCard>& card, const std::optional<QString>& connectedDeviceId,
                            ConnTransport transport);
  static QString p2pText(const std::optional<QString>& skipReason, const P2PStats::Counters& counters);
  static AppStatusTone roleTone(const std::optional<bool>& isAdmin, bool fromCache);

signals:
  void changed();

private:
  QCoro::Task<void> loadCounters();
  QCoro::Task<void> loadVersion();
  void followCard();

  SettingsScreenDeps deps_;
  P2PStats::Counters counters_;
  std::optional<QString> version_;
  AccountCardNotifier* followed_ = nullptr;
  TaskScope scope_;
};

}  // namespace lk
