#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/api/realtime_events.h"
#include "core/utils/task_scope.h"
#include "features/settings/backup_admin_models.h"

namespace lk {

class BackupAdminController;
class SettingsController;

using DriveMapping = QList<QPair<QString, QString>>;

// The drive pins as typed: one "drive-id=/mount/path" a line (blank lines dropped,
// both sides trimmed, the id a UUID of either case). The mapping (empty for an empty
// field), or the text that refuses it.
struct RestorePins {
  DriveMapping mapping;
  std::optional<QString> error;
};
RestorePins parseRestorePins(const QString& text);

struct RestoreDialogDeps {
  std::function<SettingsController*()> settings;  // asked at each use
  BackupAdminController* controller = nullptr;    // outlives the dialog
  RealtimeEvents* events = nullptr;               // outlives the dialog; none: no codes arrive
};

// The restore dialog over the runs offered: pick, confirm, otp, done, forward only.
// While it lives it listens to the NAS's events, and every "device:reset-otp" code
// (also the one still held when the stream starts again) fills the code field.
class RestoreDialogModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString step READ step NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(int selected READ selected WRITE select NOTIFY changed)
  Q_PROPERTY(QVariantList runs READ runsForQml CONSTANT)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString mappingError READ mappingError NOTIFY changed)
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
  Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY changed)
  Q_PROPERTY(QString pins READ pins WRITE setPins NOTIFY changed)
  Q_PROPERTY(bool canSendCode READ canSendCode NOTIFY changed)
  // generation, warning, nextStep of the staging's reply.
  Q_PROPERTY(QVariantMap staged READ stagedForQml NOTIFY changed)
  Q_PROPERTY(QString selectedGeneration READ selectedGeneration NOTIFY changed)

public:
  static constexpr const char* kUnreachable = "Could not reach the device. Check the connection and try again.";
  static constexpr const char* kCodeInvalid =
      "That code is invalid or expired. Codes are single-use -- send a new code and try again.";

  RestoreDialogModel(RestoreDialogDeps deps, QList<AdminBackupRun> runs, QObject* parent = nullptr);
  ~RestoreDialogModel() override;

  // The runs a restore may use: status "ok", in order.
  static QList<AdminBackupRun> offeredRuns(const QList<AdminBackupRun>& runs);

  QString step() const { return step_; }
  bool busy() const { return busy_; }
  int selected() const { return selected_; }
  void select(int index);
  QVariantList runsForQml() const;
  QString error() const { return error_.value_or(QString()); }
  QString mappingError() const { return mappingError_.value_or(QString()); }
  QString code() const { return code_; }
  void setCode(const QString& code);
  QString confirmation() const { return confirmation_; }
  void setConfirmation(const QString& text);
  QString pins() const { return pins_; }
  void setPins(const QString& text);
  bool canSendCode() const;
  QVariantMap stagedForQml() const;
  QString selectedGeneration() const;

  // pick → confirm.
  Q_INVOKABLE void next();
  // confirm: parse the pins, then ask for a code; otp: "Send New Code".
  Q_INVOKABLE void sendCode();
  Q_INVOKABLE void requestCode();
  // otp: stage the restore with the trimmed code.
  Q_INVOKABLE void submit();

  // Awaitable forms of the two flows (tests).
  QCoro::Task<void> runRequestCode();
  QCoro::Task<void> runSubmit();

signals:
  void changed();
  void codeChanged();

private:
  void takeEvent(const QJsonObject& event);
  void notify() { emit changed(); }

  RestoreDialogDeps deps_;
  QList<AdminBackupRun> runs_;
  int selected_ = 0;
  QString step_ = QStringLiteral("pick");
  bool busy_ = false;
  DriveMapping mapping_;
  QString confirmation_;
  QString code_;
  QString pins_;
  std::optional<QString> error_;
  std::optional<QString> mappingError_;
  std::optional<BackupRestoreStaged> staged_;
  std::unique_ptr<RealtimeEvents::Listening> listening_;
  TaskScope scope_;  // last
};

}  // namespace lk
