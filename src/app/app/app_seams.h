#pragma once

#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/bugreport/lifecycle_breadcrumbs.h"

namespace lk {

// Services of subsystems that join later, as the start-up, the root and the
// background entry call them. Each one left empty does nothing (or gives its
// documented default); the owner fills it in when it lands, and tests put recorders
// in to see the order of the calls.
struct AppSeams {
  using Job = std::function<QCoro::Task<void>()>;

  // Start-up (the platform's services before the first frame).
  Job initVideoEngine;
  Job initWindowManager;
  Job clearAllOpenCaches;  // started, never awaited; its errors are ignored
  Job initAudio;
  Job initLocalNotifications;
  // The stored shake-to-report switch; true when missing or unreadable.
  std::function<QCoro::Task<bool>()> readShakeToReport;
  // The cloud identity SDK: none in this build, so it settles at once. A failure is
  // logged and skips the push presentation step.
  Job initIdentitySdk;
  Job setPushPresentation;

  // The root's initialisation and disposal.
  std::function<void()> syncBackupSchedule;
  Job retryPendingRevocations;
  std::function<void()> syncAgentStart;
  std::function<void()> syncAgentStop;
  Job trayInit;
  Job trayDispose;
  // The backup-on-open check on a change into full sign-in, with the lifecycle state.
  std::function<void(AppLifecycleState)> backupOnAuthenticated;

  // The resume jobs, in their order; the first is ConnectionManager::resume unless a
  // test puts a recorder here.
  Job resumeConnection;
  Job refreshAccountCard;
  Job ensureMounted;
  Job syncOfflineEdits;
  Job drainMandates;
  Job backupOnResume;

  // The pause hook's work: NasDataPlane::suspendP2pSessions unless a test puts a
  // recorder here.
  Job suspendP2pSessions;

  // Background tasks.
  Job offlineRunNow;
  Job runAllDueBackups;

  // Sign-out: the open cache in one user's folder, and every NAS drive unmounted
  // with its stored credentials forgotten (their errors are ignored).
  std::function<QCoro::Task<void>(QString userDir)> clearOpenCacheIn;
  Job unmountAllDrives;
  // The logout gate of a sign-out the user starts: decides about unsynced offline
  // edits, then calls signOut. None: signs out at once.
  std::function<void(std::function<void()> signOut)> presentLogoutGate;

  // Sign-in: the encryption session forgets its unlocked keys (synchronous; until
  // the encryption subsystem joins there are none), and the NAS settings state is
  // read afresh next time.
  std::function<void()> lockEncryptionSession;
  std::function<void()> invalidateSettingsController;
};

}  // namespace lk
