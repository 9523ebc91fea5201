#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/notifications/push/push_target.h"

namespace lk {

class TimerSource;

// What the opener takes from the application; every function is asked at each use.
struct PushOpenerDeps {
  TimerSource* timers = nullptr;  // required; outlives the opener
  // The device id of the active connection profile; none without one.
  std::function<std::optional<QString>()> currentNasId;
  // Whether the dashboard's NAS list holds the NAS, and its selection of it.
  std::function<bool(const QString& nasId)> dashboardLists;
  std::function<QCoro::Task<void>(QString nasId)> selectNas;
  // The settings state's admin role (none: unknown) and its reload.
  std::function<std::optional<bool>()> isAdminRole;
  std::function<QCoro::Task<void>()> reloadSettings;
  // Read once, when the opener is made.
  bool desktop = true;
  // The router's go and push, at once.
  std::function<void(const QString& location)> go;
  std::function<void(const QString& location)> push;
  // Runs a callback after the next frame (a frame requested); none: at once.
  std::function<void(std::function<void()>)> afterFrame;
  // Starts the list's first load and opens the panel over the root navigator; false
  // (and nothing done) while the root navigator has no context.
  std::function<bool()> openNotificationsPanel;
  // The files location of a NAS (its id encoded).
  std::function<QString(const QString& nasId)> filesForNasPath;
};

// Takes the user to the screen of a push target: switches to the target's NAS when
// the dashboard lists it, checks the admin role for the administrator screens, then
// navigates.
class PushOpener : public QObject {
  Q_OBJECT

public:
  static constexpr qint64 kAdminReloadLimitMs = 5000;

  explicit PushOpener(PushOpenerDeps deps, QObject* parent = nullptr);
  ~PushOpener() override;

  // Completes when the NAS switch and the admin check are done and the navigation
  // has started; a failing selection ends it before anything is navigated.
  QCoro::Task<void> open(PushTarget target);

  // For a row of the panel: the wire value of its destination and its NAS id (empty:
  // none); not awaited.
  Q_INVOKABLE void openTarget(const QString& dest, const QString& nasId);

private:
  QCoro::Task<bool> adminCheck(bool switched);
  void navigate(PushDest dest, const std::optional<QString>& nasId);
  void later(std::function<void()> step);

  PushOpenerDeps deps_;
  const bool desktop_;
  TaskScope scope_;  // last
};

// A tapped local notification: a push payload opens through the opener (awaited),
// anything else goes to the fallback, which pushes it as a location.
QCoro::Task<void> openNotificationPayload(QString payload, PushOpener& opener,
                                          std::function<void(const QString&)> fallback);

}  // namespace lk
