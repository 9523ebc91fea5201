#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/task_scope.h"
#include "features/files/files_menus.h"

namespace lk {

class FilesController;
class NoticeQueue;

// What the files screen does with its entries beyond the controller's own calls: the
// menus of the moment, opening an entry, delete with undo, drops from the desktop, the
// properties rows and the studio logo. Lives with the graph, so an undo notice keeps
// working after the screen went.
class FilesEntryActions : public QObject {
  Q_OBJECT
  // The screens showing now; a flow that needs a screen checks it after each wait.
  Q_PROPERTY(int screens READ screens NOTIFY screensChanged)
  // The active route is offline (the graph follows the connection manager).
  Q_PROPERTY(bool offline READ offline NOTIFY offlineChanged)

public:
  // Services of the sharing, encryption, open and settings subsystems; each one left
  // empty gives the documented default.
  struct Deps {
    FilesController* files = nullptr;
    // The notice area current now.
    std::function<NoticeQueue*()> notices;
    // The signed-in user's role on the NAS; none or empty: not loaded yet.
    std::function<QString()> role;
    // Whether the encryption session is locked; none: unlocked.
    std::function<bool()> encryptionLocked;
    // The unlock dialog (true: the user chose set-up) and the set-up page; none: the
    // folder stays shut.
    std::function<QCoro::Task<bool>()> showUnlockDialog;
    std::function<QCoro::Task<bool>()> pushSetup;
    // Asks to unlock when locked; true once unlocked. None: false.
    std::function<QCoro::Task<bool>()> ensureUnlocked;
    // Whether assistive technology is active; none: QAccessible::isActive.
    std::function<bool()> accessibilityActive;
    // The sharing state's trash rows: a row shown at once for a deleted entry (with its
    // path), rows dropped, and a restore from the NAS trash (true when all came back).
    std::function<void(const FileEntry& entry, const QString& path)> moveToTrash;
    std::function<void(const QSet<QString>& ids)> discardLocalTrash;
    std::function<QCoro::Task<bool>(QStringList ids)> restoreDeleted;
    // Opening: in the application or another one (reporting its own failures), "open
    // with", and saving to the device from a NAS (none: the active one).
    std::function<void(const FileEntry& entry, std::optional<QString> nasId)> openFile;
    std::function<void(const FileEntry& entry)> openWith;
    // The share dialogs: links of an entry, a folder shared with a member.
    std::function<void(QString id, QString name, bool isFolder)> shareDialog;
    std::function<void(QString id, QString name)> shareWithUserDialog;
    std::function<void(const FileEntry& entry, std::optional<QString> nasId)> saveToDevice;
    // None when the logo was set, else the text to show.
    std::function<QCoro::Task<std::optional<QString>>(QString id, QString name)> useAsStudioLogo;
    // The offline layer's badge of a file ("cached", "waiting", or empty when not
    // pinned) and whether the open cache keeps it.
    std::function<QString(const FileEntry& entry)> offlineState;
    std::function<bool(const FileEntry& entry)> downloaded;
  };

  explicit FilesEntryActions(Deps deps, QObject* parent = nullptr);
  ~FilesEntryActions() override;

  int screens() const { return screens_; }
  bool offline() const { return offline_; }
  void setOffline(bool offline);
  Q_INVOKABLE void screenShown();
  Q_INVOKABLE void screenGone();

  // The menus of an entry of the current folder (empty for an id not loaded), as
  // { value, label, icon, destructive, enabled, divider, height, trailingIcon }.
  Q_INVOKABLE QVariantList entryMenu(const QString& id) const;
  Q_INVOKABLE QVariantList contextMenu(const QString& id) const;
  Q_INVOKABLE QVariantList optionsMenu() const;
  // An options row chosen: the view, hidden files, or a sort field.
  Q_INVOKABLE void chooseOption(const QString& value);
  // A menu row chosen that the controller or a service carries out; false for the ones
  // the screen shows itself (rename, properties).
  Q_INVOKABLE bool choose(const QString& value, const QString& id);

  // Opening an entry: another NAS's file is saved, a locked encrypted folder of the
  // active NAS asks to unlock first, a folder opens, a file opens with feedback.
  Q_INVOKABLE void openEntry(const QString& id);

  Q_INVOKABLE QVariantList properties(const QString& id) const;
  Q_INVOKABLE void deleteWithUndo(const QStringList& ids);
  // Files dropped from the desktop: every one must be a readable local file, else
  // nothing is uploaded. True when the uploads started.
  Q_INVOKABLE bool dropUrls(const QList<QUrl>& urls);
  Q_INVOKABLE QString offlineState(const QString& id) const;
  Q_INVOKABLE bool downloaded(const QString& id) const;

  // The menus' inputs of the moment.
  FilesMenuContext menuContext() const;
  // The delete flow; completes once the notice is shown.
  QList<FileEntry> deleteNow(const QStringList& ids);
  QCoro::Task<void> undo(QList<FileEntry> removed, NoticeQueue* notices);
  QCoro::Task<void> useAsLogo(FileEntry entry, NoticeQueue* notices);
  QCoro::Task<void> unlockAndOpen(QString folderId);

signals:
  void screensChanged();
  void offlineChanged();

private:
  const FileEntry* find(const QString& id) const;
  void showUndoFailed(NoticeQueue* notices);

  Deps deps_;
  int screens_ = 0;
  bool offline_ = false;
  TaskScope scope_;
};

}  // namespace lk
