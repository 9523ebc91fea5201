#pragma once

#include <QSet>  // files screen
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/bugreport/lifecycle_breadcrumbs.h"
#include "core/files/file_entry.h"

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

  // details, prompts: the file browser's calls into later subsystems.
  // The open dispatcher (a file of another NAS is saved instead); none: nothing.
  std::function<void(const FileEntry& entry, std::optional<QString> nasId)> openFileWithFeedback;
  // The sharing dialogs: links for an entry, a folder shared with a member.
  std::function<void(QString fileId, QString name, bool isFolder)> showShareDialog;
  std::function<void(QString folderId, QString name)> showShareWithUserDialog;
  // The user's role on the active NAS ("admin", "member", "guest"); none or "": unknown.
  std::function<QString()> currentRole;
  // The names an entry is shared with; none: the details panel has no "Shares".
  std::function<QCoro::Task<QStringList>(QString entryId)> fileSharesLoader;
  // The encrypted-folder prompt's gate: whether the NAS holds encryption keys (fails
  // as ApiException), the text of such a failure, the set-up page (true only when
  // completed) and the unlock dialog (true: the user chose set-up). The session's
  // state is FilesEncryption::unlocked().
  std::function<QCoro::Task<bool>()> e2eeHasKeys;
  std::function<QString(std::exception_ptr error)> e2eeErrorMessage;
  std::function<QCoro::Task<bool>()> pushE2eeSetup;
  std::function<QCoro::Task<bool>()> showE2eeUnlockDialog;
  // Saving an encrypted file: decrypted into the target path (with the NAS browsed;
  // nothing there on failure) and the text of a failure; none: every encrypted save
  // fails with the stand-in text.
  std::function<QCoro::Task<void>(FileEntry entry, std::optional<QString> nasId, QString targetPath)>
      e2eeDownloadAndDecrypt;
  std::function<QString(std::exception_ptr error)> e2eeFileErrorMessage;

  // drive mounting: the NAS settings as the owner check of the stored drive tokens
  // reads them (still loading; the user's id at the active NAS). Empty: loaded
  // without an id, so the stored tokens are kept.
  std::function<bool()> nasSettingsLoading;
  std::function<QString()> nasSettingsProfileId;

  // Sign-in steps: re-reads the two-factor status shown in settings after an
  // enrolment that sign-in did not force (not awaited; errors ignored).
  std::function<void()> refreshTotpStatus;

  // files screen: the sharing, encryption, open, offline-files and settings services
  // it calls besides the ones above. Each left empty: no unlock asked before an undo
  // (it fails), no trash rows, a restore that fails, "open with" does nothing, a save
  // goes through the device saver, no logo, no badges.
  std::function<QCoro::Task<bool>()> ensureE2eeUnlocked;
  std::function<void(const FileEntry& entry, const QString& path)> moveToTrash;
  std::function<void(const QSet<QString>& ids)> discardLocalTrash;
  std::function<QCoro::Task<bool>(QStringList ids)> restoreDeleted;
  // The sharing state reads its lists again (not awaited).
  std::function<void()> reloadSharing;
  std::function<void(const FileEntry& entry)> openWithFeedback;
  std::function<void(const FileEntry& entry, std::optional<QString> nasId)> saveToDevice;
  std::function<QCoro::Task<std::optional<QString>>(QString id, QString name)> useAsStudioLogo;
  std::function<QString(const FileEntry& entry)> offlineState;
  // Whether assistive technology is active (an undo notice then stays); empty: Qt's answer.
  std::function<bool()> accessibilityActive;
  // The rows' downloaded tick; empty: the open cache's kept copies.
  std::function<bool(const FileEntry& entry)> openCacheKeeps;

  // open dispatcher: the offline copy of a file kept on this device, asked only while
  // the active NAS is offline; none (or empty): no file has one.
  std::function<std::optional<QString>(const FileEntry& entry)> offlineCopyPath;
};

}  // namespace lk
