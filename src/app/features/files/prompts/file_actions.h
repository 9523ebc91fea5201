#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

class DeviceSaver;
class FilesController;
class NoticeQueue;

// What the encrypted-folder prompt needs of encryption before it asks for a name.
// Members left empty: no keys on the NAS, set-up never completes (the prompt then
// says so), and the unlock dialog is never shown.
struct EncryptionGate {
  // Whether the encryption keys are in memory.
  std::function<bool()> unlocked;
  // Whether the NAS holds wrapped keys (false: never set up); fails as ApiException.
  std::function<QCoro::Task<bool>()> hasKeys;
  // The user text of a failed hasKeys.
  std::function<QString(std::exception_ptr error)> errorMessage;
  // The set-up page; true only when set-up completed there.
  std::function<QCoro::Task<bool>()> pushSetup;
  // The unlock dialog; true when the user chose to set encryption up instead.
  std::function<QCoro::Task<bool>()> showUnlockDialog;
};

// The files page's prompt flows, bound to the page's life (the page owns it): the
// folder prompt's steps around the dialogs, the creates with their notices, rename
// and saving an entry to this device. Once the page is gone a flow under way stops
// without a notice; what it sent to the NAS goes on.
class FileActions : public QObject {
  Q_OBJECT
public:
  struct Deps {
    FilesController* files = nullptr;
    NoticeQueue* notices = nullptr;
    DeviceSaver* saver = nullptr;
    // The multi-file picker (paths; empty when cancelled); none: uploads pick nothing.
    std::function<QCoro::Task<QStringList>()> pickFiles;
    EncryptionGate gate;
  };

  explicit FileActions(Deps deps, QObject* parent = nullptr);
  ~FileActions() override;

  // The folder prompt's first step: "readOnly" (the notice is shown), "encrypted"
  // (the current folder is encrypted: straight to the encrypted prompt) or "choose"
  // (the kind sheet).
  Q_INVOKABLE QString beginFolderPrompt();
  // The encrypted prompt's gate; encryptionGatePassed() when the name may be asked.
  Q_INVOKABLE void passEncryptionGate();
  // Trimmed; an empty name does nothing. The result replaces the notices.
  Q_INVOKABLE void createFolder(const QString& name);
  Q_INVOKABLE void createEncryptedFolder(const QString& name);
  // Trimmed; an empty name does nothing. Sent also when unchanged; not awaited.
  Q_INVOKABLE void rename(const QString& id, const QString& name);
  // An entry of the current folder, saved from the NAS being browsed.
  Q_INVOKABLE void saveEntry(const QString& entryId);
  // The picker, then the chosen files go up into the current folder (which must
  // allow writing).
  Q_INVOKABLE void pickAndUpload();

  static QString defaultGateErrorMessage(const std::exception_ptr& error);

signals:
  void encryptionGatePassed();
  // A create's notice was shown.
  void createFinished(const QString& notice);

private:
  QCoro::Task<void> gate();
  QCoro::Task<bool> setUp();
  QCoro::Task<void> create(QString name, bool encrypted);
  QCoro::Task<void> pickThenUpload();
  void replaceNotices(const QString& text);

  Deps deps_;
  TaskScope scope_;
};

}  // namespace lk
