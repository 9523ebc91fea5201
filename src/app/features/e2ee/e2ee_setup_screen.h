#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <array>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"
#include "features/e2ee/e2ee_session.h"
#include "features/e2ee/e2ee_unlock_dialog.h"

namespace lk {

// The confirmation step's check: each typed word, trimmed and lower-cased, equals the
// phrase's word at its position (counted from 0) lower-cased.
bool e2eeConfirmWordsMatch(const QString& phrase, const std::array<int, 3>& positions,
                           const std::array<QString, 3>& typed);

// The encryption set-up page of /settings/encryption, one per page shown: the status
// check, the steps of a new set-up (passphrase, derivation, phrase, confirmation,
// creation) and, once encryption is on, the session's lock state. The recovery phrase
// lives only in the pending set-up here; nothing of it is logged or stored.
// `answer`, when set, is the caller's wait for the page (returnsResult): "Done" gives
// true, a page that goes otherwise false.
class E2eeSetupScreenModel : public QObject {
  Q_OBJECT
  // loading, error, alreadySetUp, choosePassphrase, deriving, showMnemonic,
  // confirmAndAck, creating, done
  Q_PROPERTY(QString phase READ phase NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool unlocked READ unlocked NOTIFY changed)
  // The phrase's words, while the phrase is shown only.
  Q_PROPERTY(QStringList words READ words NOTIFY changed)
  Q_PROPERTY(bool wordsMatch READ wordsMatch NOTIFY changed)
  Q_PROPERTY(bool acknowledged READ acknowledged WRITE setAcknowledged NOTIFY changed)
  Q_PROPERTY(bool phoneRecovery READ phoneRecovery WRITE setPhoneRecovery NOTIFY changed)
  Q_PROPERTY(bool canCreate READ canCreate NOTIFY changed)
  Q_PROPERTY(QString notice READ notice NOTIFY changed)
  Q_PROPERTY(bool returnsResult READ returnsResult CONSTANT)
  // The positions the user confirms, 1-based as shown (4, 12, 20).
  Q_PROPERTY(QVariantList shownPositions READ shownPositions CONSTANT)

public:
  static constexpr std::array<int, 3> kConfirmPositions{3, 11, 19};
  static constexpr char kCheckFailed[] = "Could not check encryption status. Check your connection.";
  static constexpr char kMismatch[] = "Passphrases do not match.";
  static constexpr char kDeriveFailed[] = "Could not generate encryption keys. Try again.";
  static constexpr char kSaveFailed[] = "Could not save your encryption keys. Try again.";

  E2eeSetupScreenModel(E2eeUnlockDeps deps, std::function<void(bool)> answer, QObject* parent = nullptr);
  ~E2eeSetupScreenModel() override;

  QString phase() const { return phase_; }
  QString error() const { return error_; }
  bool busy() const { return busy_; }
  bool unlocked() const;
  QStringList words() const;
  bool wordsMatch() const;
  bool acknowledged() const { return acknowledged_; }
  void setAcknowledged(bool on);
  bool phoneRecovery() const { return phoneRecovery_; }
  void setPhoneRecovery(bool on);
  bool canCreate() const { return wordsMatch() && acknowledged_ && !busy_; }
  QString notice() const { return notice_; }
  bool returnsResult() const { return static_cast<bool>(answer_); }
  QVariantList shownPositions() const;

  // Runs after the first frame, from "Try again" and after the unlock dialog
  // answered setUp.
  Q_INVOKABLE void checkStatus();
  Q_INVOKABLE void continueWithPassphrase(const QString& passphrase, const QString& confirmation);
  Q_INVOKABLE void writtenDown();
  // The confirmation field at index 0, 1 or 2 changed.
  Q_INVOKABLE void setConfirmWord(int index, const QString& text);
  Q_INVOKABLE void create();
  Q_INVOKABLE void lockNow();
  // The unlock dialog closed with its result ("unlocked", "setUp" or none).
  Q_INVOKABLE void unlockAnswered(const QString& result);
  // "Done", when the page is about to close: the caller's wait gets true.
  Q_INVOKABLE void finish();

signals:
  void changed();

private:
  QCoro::Task<void> runStatusCheck();
  QCoro::Task<void> derive(QString passphrase);
  QCoro::Task<void> commit();
  E2eeSessionController* session() const;
  void setPhase(const char* phase);
  void dropPending();

  E2eeUnlockDeps deps_;
  std::function<void(bool)> answer_;
  QString phase_ = QStringLiteral("loading");
  QString error_;
  bool busy_ = false;
  int checks_ = 0;
  std::optional<E2eePendingSetup> pending_;
  std::array<QString, 3> typed_;
  bool acknowledged_ = false;
  bool phoneRecovery_ = false;
  QString notice_;
  QMetaObject::Connection sessionWatch_;
  TaskScope scope_;
};

}  // namespace lk
