#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "core/api/realtime_events.h"

namespace lk {

class AccountCardNotifier;
class AuthController;
class ConnectionManager;
class ThemeModeController;

// What the shell reads and calls, filled in by the composition root.
struct ShellDeps {
  ConnectionManager* connection = nullptr;
  AuthController* auth = nullptr;
  ThemeModeController* themeMode = nullptr;
  // The current account card (the graph replaces it at sign-out); none: no card.
  std::function<AccountCardNotifier*()> accountCard;
  // Whether the application has a P2P client (none in the P2P binding's test mode).
  std::function<bool()> hasP2pClient;
  // The active NAS's event stream; none: no access requests are seen.
  RealtimeEvents* events = nullptr;
  // "Log out": the sign-out a user starts (the logout gate first).
  std::function<void()> logOut;
  // The access-request dialog of NAS administration, with the event's data.
  std::function<void(const QVariantMap& data)> showAccessRequestDialog;
};

// The shell's state for the life of the container: the branch on screen, the
// sidebar's collapse (not persisted), the connection chip, the footer's name and the
// dashboard's summary the sidebar shows. Access requests of the event stream are
// handed to the dialog once per delivered event while the shell listens.
class ShellController : public QObject {
  Q_OBJECT
  Q_PROPERTY(int activeBranch READ activeBranch NOTIFY activeBranchChanged)
  Q_PROPERTY(bool sidebarCollapsed READ sidebarCollapsed NOTIFY sidebarCollapsedChanged)
  Q_PROPERTY(QString chipLabel READ chipLabel NOTIFY chipChanged)
  Q_PROPERTY(int chipTone READ chipTone NOTIFY chipChanged)
  Q_PROPERTY(QString displayName READ displayName NOTIFY accountChanged)
  Q_PROPERTY(QString email READ email NOTIFY accountChanged)
  // The footer's avatar: the card profile's address, and its decoded picture as a
  // data URL (empty without one).
  Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY accountChanged)
  Q_PROPERTY(QString avatarBytes READ avatarBytes NOTIFY accountChanged)
  Q_PROPERTY(bool adminShown READ adminShown NOTIFY dashboardChanged)
  Q_PROPERTY(bool storageShown READ storageShown NOTIFY dashboardChanged)
  Q_PROPERTY(double storageFraction READ storageFraction NOTIFY dashboardChanged)
  Q_PROPERTY(int accessRequestsShown READ accessRequestsShown NOTIFY accessRequested)

public:
  explicit ShellController(ShellDeps deps, QObject* parent = nullptr);
  ~ShellController() override;

  int activeBranch() const { return activeBranch_; }
  Q_INVOKABLE void setActiveBranch(int branch);
  bool sidebarCollapsed() const { return collapsed_; }
  // Flips the collapse and returns the new value.
  Q_INVOKABLE bool toggleSidebar();

  QString chipLabel() const;
  int chipTone() const;
  QString displayName() const;
  QString email() const;
  QString avatarUrl() const;
  QString avatarBytes() const;

  // The dashboard's selected NAS as the sidebar shows it: the admin tile, and the
  // storage bar (used fraction 0..1) when its details list a drive.
  void setDashboardSummary(bool admin, std::optional<double> storageFraction);
  bool adminShown() const { return admin_; }
  bool storageShown() const { return storage_.has_value(); }
  double storageFraction() const { return storage_.value_or(0); }

  Q_INVOKABLE bool showsBack(const QString& path, int branch) const;
  Q_INVOKABLE QString branchRootPath(int branch) const;
  // system → light → dark → system; the root persists it.
  Q_INVOKABLE void cycleTheme();
  Q_INVOKABLE void logOut();

  // The shell page on screen listens to the event stream; off screen it does not.
  Q_INVOKABLE void setShellShown(bool shown);
  // One event of the stream as delivered (ignored while the shell is not shown).
  void deliverEvent(const QJsonObject& event);
  int accessRequestsShown() const { return accessRequests_; }

signals:
  void activeBranchChanged();
  void sidebarCollapsedChanged();
  void chipChanged();
  void accountChanged();
  void dashboardChanged();
  void accessRequested(const QVariantMap& data);

private:
  // Follows the card notifier there is now (a new one after sign-out).
  void watchCard();

  ShellDeps deps_;
  AccountCardNotifier* card_ = nullptr;
  int activeBranch_ = 0;
  bool collapsed_ = false;
  bool admin_ = false;
  std::optional<double> storage_;
  bool shown_ = false;
  int accessRequests_ = 0;
  std::unique_ptr<RealtimeEvents::Listening> listening_;
};

}  // namespace lk
