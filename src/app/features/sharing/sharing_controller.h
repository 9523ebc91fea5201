#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/files/file_entry.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "features/sharing/sharing_models.h"
#include "features/sharing/sharing_repository.h"

namespace lk {

class TimerSource;

// What changes in one step; a field left out keeps its value, except `error`, which a
// change without one clears.
struct SharingStateChange {
  std::optional<QList<PublicShareLink>> publicShares;
  std::optional<QList<UserShare>> userShares;
  std::optional<QList<UserShare>> sharedWithMe;
  std::optional<QList<TrashItem>> trashItems;
  std::optional<bool> isLoading;
  std::optional<QString> error;
};

// The owner's links and folder shares, what is shared with the user, and the trash.
struct SharingState {
  Q_GADGET
  Q_PROPERTY(bool isLoading MEMBER isLoading)
  Q_PROPERTY(QString error READ errorText)
  Q_PROPERTY(bool hasError READ hasError)

public:
  // Newest first after a local insert, else in the NAS's order.
  QList<PublicShareLink> publicShares;
  QList<UserShare> userShares;
  QList<UserShare> sharedWithMe;
  QList<TrashItem> trashItems;
  bool isLoading = true;
  // The message the screens show.
  std::optional<QString> error;

  SharingState copyWith(const SharingStateChange& change) const;
  QString errorText() const { return error.value_or(QString()); }
  bool hasError() const { return error.has_value(); }
  bool operator==(const SharingState&) const = default;
};

// Owns the sharing state of the active NAS. Changes go into the state before the NAS
// answers and the list remembered at the start comes back when it refuses. Encrypted
// trash rows show their unsealed names while the encryption session is unlocked.
class SharingController : public QObject {
  Q_OBJECT
  Q_PROPERTY(lk::SharingState state READ state NOTIFY stateChanged)

public:
  static constexpr const char* kLoadFailed = "Could not load sharing. Check your connection and try again.";
  static constexpr const char* kEncryptedItem = "Encrypted item";
  static constexpr const char* kParentGone =
      "This item's encrypted folder was permanently deleted, so it can't be restored.";
  static constexpr qint64 kLocalTrashDays = 30;
  static constexpr qint64 kTrashPageSize = 200;
  // Pages read when looking for deleted files, at most (a NAS that never answers an
  // empty page must not keep the undo going).
  static constexpr int kMaxTrashPages = 10000;

  using NameLookup = std::function<QCoro::Task<std::optional<QString>>(
      std::optional<QByteArray> meta, std::optional<QString> parentId, QString sealedName)>;

  struct Deps {
    // The active NAS's sharing API, asked at each call; none: not connected.
    std::function<std::shared_ptr<SharingRepository>()> repository;
    TimerSource* timers = nullptr;
    // The encryption session's unlocked flag, and a watch of its changes.
    std::function<bool()> unlocked;
    std::function<void(QObject* context, std::function<void()> changed)> watchUnlocked;
    // An encrypted row's name (none when it cannot be read), and the sealed name to
    // restore it under (none: its own).
    NameLookup unsealedTrashName;
    NameLookup restoreSealedName;
    // The text of a failure to restore an encrypted row.
    std::function<QString(std::exception_ptr error)> fileErrorMessage;
  };

  // Subscribes to the session and starts the first load once the loop turns.
  explicit SharingController(Deps deps, QObject* parent = nullptr);
  ~SharingController() override;

  const SharingState& state() const { return state_; }

  // A second reload while one runs joins it.
  QCoro::Task<void> reload();
  Q_INVOKABLE void requestReload();
  QCoro::Task<void> retry();
  Q_INVOKABLE void requestRetry();

  // Never fails: a refusal is the state's error. Answers the link the NAS made (none
  // after a failure).
  QCoro::Task<std::optional<PublicShareLink>> createPublicShare(PublicShareRequest request, bool hasPassword);
  QCoro::Task<void> createUserShare(QString folderId, QString folderName, UserSharePermission permission,
                                    NasUser member);
  QCoro::Task<void> revokePublicShare(QString id);
  QCoro::Task<void> revokeUserShare(QString id);
  QCoro::Task<std::optional<TrashItem>> restoreFromTrash(QString id);
  QCoro::Task<void> emptyTrash();
  QCoro::Task<std::optional<qint64>> keptTrashCount();

  // A row for an entry the file browser just deleted, first in the trash.
  void moveToTrash(QString fileId, QString name, EntryType type, bool encrypted, QString originalPath,
                   qint64 sizeBytes);
  void discardLocalTrash(const QSet<QString>& fileIds);
  // The undo of a delete: true when every file was found in the NAS trash and restored.
  QCoro::Task<bool> restoreDeleted(QStringList fileIds);

  // The placeholder token of an optimistic link: 16 of a-z and 0-9.
  // Ordinary randomness: it is never sent.
  static QString placeholderToken();

signals:
  void stateChanged();

private:
  std::shared_ptr<SharingRepository> repository() const;
  QString nextLocalId();
  void setState(SharingState next);
  void change(const SharingStateChange& change);
  // Shows optimistic at once and sends; a refusal of the NAS puts undone back with its
  // message.
  QCoro::Task<void> showThenSend(SharingStateChange optimistic, SharingStateChange undone,
                                 std::function<QCoro::Task<void>(SharingRepository&)> send);
  void sessionChanged();
  QList<TrashItem> hideIfLocked(QList<TrashItem> rows) const;
  QCoro::Task<QList<TrashItem>> withDisplayNames(QList<TrashItem> rows);
  QCoro::Task<void> init();
  QCoro::Task<void> firstLoad();
  QCoro::Task<void> runReload(std::shared_ptr<Pending<>> load);
  QCoro::Task<void> restoreRow(TrashItem row);
  CardTime now() const;

  Deps deps_;
  SharingState state_;
  int localIds_ = 0;
  bool lastUnlocked_ = false;
  std::shared_ptr<Pending<>> reload_;
  TaskScope scope_;
};

}  // namespace lk
