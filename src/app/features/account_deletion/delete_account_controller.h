#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"
#include "core/utils/task_scope.h"
#include "features/account_deletion/delete_account_state.h"
#include "features/account_deletion/pool_files_fetcher.h"

namespace lk {

class CloudApiClient;

struct DeleteAccountDeps {
  std::function<std::shared_ptr<CloudApiClient>()> cloud;
  PoolFilesFetcher fetchPoolFiles;
  // Starts the direct sign-out (no logout gate); nobody waits for it.
  std::function<void()> signOut;
  // Keeps this controller alive while the returned handle is held (a confirmation
  // outlives the screen that started it).
  std::function<std::shared_ptr<void>()> keepAlive;
};

// The account deletion: the preview with each NAS's pool listing, the user's pool
// choices, and the confirmation that deletes the account and signs out.
class DeleteAccountController : public QObject {
  Q_OBJECT
  // What the screen draws (see view()).
  Q_PROPERTY(QVariantMap view READ view NOTIFY stateChanged)
  // A confirmation waits for the phone re-confirmation (answerReauth).
  Q_PROPERTY(bool reauthPending READ reauthPending NOTIFY reauthPendingChanged)

public:
  using Reauthenticate = std::function<QCoro::Task<bool>()>;

  static constexpr char kNotConfirmed[] = "We couldn't confirm your phone. Your account was not deleted.";
  static constexpr char kChoose[] = "Choose what happens to your files on each NAS below, then try again.";
  static constexpr char kFailed[] =
      "We couldn't delete your account. You're still signed in. Check your connection and try again.";

  // Starts loading at once.
  explicit DeleteAccountController(DeleteAccountDeps deps, QObject* parent = nullptr);
  ~DeleteAccountController() override;

  // None while loading and after a failed load.
  const std::optional<DeleteAccountState>& value() const { return value_; }
  bool loading() const { return loading_; }
  bool loadFailed() const { return !loading_ && !value_; }
  bool reauthPending() const { return reauth_ != nullptr; }
  // hasValue, loading, loadFailed, deleting, error, canDelete, anyNeedsChoice and
  // entries: [{key, nasName, line, unclaim, pool ("absent", "empty", "list"),
  // lines, moreLine, choice ("", "keep", "delete"), unreachableText, deleteNote,
  // keepNotes}].
  QVariantMap view() const;

  Q_INVOKABLE void reload();
  Q_INVOKABLE void choose(const QString& registryKey, const QString& choice);
  void choose(const QString& registryKey, std::optional<PoolChoice> choice);
  // Sends the deletion; reauthenticate is asked when the cloud wants a fresh phone
  // confirmation.
  QCoro::Task<void> confirm(Reauthenticate reauthenticate);
  // The screen's confirmation: a re-confirmation is asked through reauthRequested and
  // answered by answerReauth.
  Q_INVOKABLE void confirmFromScreen();
  Q_INVOKABLE void answerReauth(bool confirmed);

signals:
  void stateChanged();
  void reauthPendingChanged();
  void reauthRequested();

private:
  QCoro::Task<void> runReload();
  QCoro::Task<DeleteAccountState> load();
  QCoro::Task<std::optional<DeleteAccountState>> loadOrNone();
  QCoro::Task<bool> askScreen();
  void publish(std::optional<DeleteAccountState> value, bool loading = false);

  DeleteAccountDeps deps_;
  std::optional<DeleteAccountState> value_;
  bool loading_ = true;
  int loadRun_ = 0;
  std::shared_ptr<Pending<bool>> reauth_;
  TaskScope scope_;
};

}  // namespace lk
