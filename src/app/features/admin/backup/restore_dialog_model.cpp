/*
 * Turns a chosen backup run, typed drive pins and a one-time code into a staged restore on the
 * device. Pins are parsed before a code is asked for, and the run, mapping and code then go out
 * together in the staging request. The code field has two writers, the user and the event stream,
 * so a pushed code can land before, during or after the request that caused it. The busy flag
 * guards sendCode, requestCode and submit against overlapping work, and their coroutines run in
 * the task scope so that they cannot outlive the model.
 */
#include "features/admin/backup/restore_dialog_model.h"

#include <QRegularExpression>

#include <utility>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"
#include "core/utils/json/json_read.h"
#include "features/admin/backup/backup_admin_controller.h"
#include "features/settings/settings_controller.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("restore-dialog");
const QString kConfirmWord = QStringLiteral("RESTORE");
const QString kResetOtpEvent = QStringLiteral("device:reset-otp");

QString text(const char* literal) { return QString::fromUtf8(literal); }

// Checks the 8-4-4-4-12 hex shape only; the version and variant digits are not looked at. The
// static pattern is built once, on the first call.
bool isUuid(const QString& id) {
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
  return pattern.match(id).hasMatch();
}

}  // namespace

RestorePins parseRestorePins(const QString& text) {
  RestorePins out;
  const QString format = QStringLiteral("Each pin must look like drive-id=/mount/path, one per line.");
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line.isEmpty()) continue;
    // The first '=' splits the line, so a path may hold more of them: "<uuid>=/mnt/x=y" gives the
    // path "/mnt/x=y".
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // A refusal returns a fresh result with an empty mapping, so pins accepted from earlier lines
    // are dropped and callers cannot see half a parse.
    if (eq < 0) return {{}, format};
    const QString id = line.left(eq).trimmed();
    const QString path = line.mid(eq + 1).trimmed();
    if (id.isEmpty() || path.isEmpty() || !isUuid(id)) return {{}, format};
    for (const auto& [seen, mountPath] : out.mapping)
      if (seen == id)
        return {
            {},
            QStringLiteral("Drive ") + id + QStringLiteral(" is pinned more than once -- remove the duplicate line.")};
    out.mapping.append({id, path});
  }
  return out;
}

RestoreDialogModel::RestoreDialogModel(RestoreDialogDeps deps, QList<AdminBackupRun> runs, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), runs_(offeredRuns(runs)) {
  if (deps_.events) {
    // The handle is stored as a member, which ties the listening to the model's own lifetime.
    listening_ = deps_.events->listen();
    connect(deps_.events, &RealtimeEvents::eventReceived, this, &RestoreDialogModel::takeEvent);
    // While the stream reconnects, starts again or after it ended the last event is still held:
    // its code counts too.
    auto held = [this] {
      // The held event takes the same path as a new one, so one of another type changes nothing,
      // and a code already in the field sends no signal.
      if (deps_.events && deps_.events->latestEvent()) takeEvent(*deps_.events->latestEvent());
    };
    connect(deps_.events, &RealtimeEvents::runStarted, this, held);
    connect(deps_.events, &RealtimeEvents::streamEnded, this, held);
    connect(deps_.events, &RealtimeEvents::reconnecting, this, held);
  }
}

RestoreDialogModel::~RestoreDialogModel() = default;

QList<AdminBackupRun> RestoreDialogModel::offeredRuns(const QList<AdminBackupRun>& runs) {
  QList<AdminBackupRun> out;
  for (const AdminBackupRun& run : runs)
    if (run.status == QLatin1String("ok")) out.append(run);
  return out;
}

void RestoreDialogModel::takeEvent(const QJsonObject& event) {
  // A missing or non-string type reads as no value, which differs from the event name and ends
  // here too.
  if (json_read::asText(event.value(QStringLiteral("type"))) != kResetOtpEvent) return;
  const QJsonValue data = event.value(QStringLiteral("data"));
  if (!data.isObject()) return;
  const std::optional<QString> otp = json_read::asText(data.toObject().value(QStringLiteral("otp")));
  // An event without a usable code must not wipe what the field already holds.
  if (!otp || otp->isEmpty()) return;
  setCode(*otp);
}

void RestoreDialogModel::select(int index) {
  // The choice is frozen once the pick step is left. The range check keeps selected_ a valid index
  // for later reads of runs_.
  if (step_ != QLatin1String("pick") || index < 0 || index >= runs_.size() || index == selected_) return;
  selected_ = index;
  notify();
}

QVariantList RestoreDialogModel::runsForQml() const {
  QVariantList out;
  for (const AdminBackupRun& run : runs_)
    out.append(QVariantMap{{QStringLiteral("generation"), run.generation},
                           {QStringLiteral("kind"), run.kind},
                           {QStringLiteral("target"), run.target}});
  return out;
}

void RestoreDialogModel::setCode(const QString& code) {
  // Stops the round trip when a bound text field writes back the value it was just given.
  if (code == code_) return;
  code_ = code;
  emit codeChanged();
}

void RestoreDialogModel::setConfirmation(const QString& text) {
  if (text == confirmation_) return;
  confirmation_ = text;
  notify();
}

void RestoreDialogModel::setPins(const QString& text) {
  if (text == pins_) return;
  pins_ = text;
  notify();
}

// Outer spaces are forgiven but case is not: "  RESTORE " passes, "restore" does not.
bool RestoreDialogModel::canSendCode() const { return !busy_ && confirmation_.trimmed() == kConfirmWord; }

QVariantMap RestoreDialogModel::stagedForQml() const {
  // Before a staging has succeeded the map still has its three keys, filled from a default reply.
  const BackupRestoreStaged staged = staged_.value_or(BackupRestoreStaged());
  return {{QStringLiteral("generation"), staged.generation},
          {QStringLiteral("warning"), staged.warning},
          {QStringLiteral("nextStep"), staged.nextStep}};
}

QString RestoreDialogModel::selectedGeneration() const {
  // selected_ starts at 0, so with no runs on offer the test 0 < 0 fails and the result is empty.
  return selected_ < runs_.size() ? runs_[selected_].generation : QString();
}

void RestoreDialogModel::next() {
  if (step_ != QLatin1String("pick") || runs_.isEmpty()) return;
  step_ = QStringLiteral("confirm");
  notify();
}

void RestoreDialogModel::sendCode() {
  if (!canSendCode()) return;
  const RestorePins pins = parseRestorePins(pins_);
  // Overwritten on every attempt, so pins that now parse also clear the earlier refusal.
  mappingError_ = pins.error;
  notify();
  if (pins.error) return;
  // Submitting uses this parsed copy, not the text. Pins edited later count only after another
  // sendCode; requestCode alone keeps the old mapping.
  mapping_ = pins.mapping;
  requestCode();
}

void RestoreDialogModel::requestCode() {
  if (busy_) return;
  scope_.start(runRequestCode());
}

QCoro::Task<void> RestoreDialogModel::runRequestCode() {
  busy_ = true;
  error_.reset();
  notify();
  // The NAS pushes the new code while the request is still on its way back: a code
  // that arrived meanwhile is the new one and stays.
  const QString before = code_;
  try {
    SettingsController* settings = deps_.settings ? deps_.settings() : nullptr;
    if (!settings)
      throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                         QString::fromLatin1(api_codes::kNotConnectedMessage));
    co_await scope_(settings->requestDeviceResetOtp());
    busy_ = false;
    step_ = QStringLiteral("otp");
    // With "111111" in the field before the request, finding it unchanged means no new code came
    // and it is cleared; finding "246810" means the push won the race and it is kept.
    if (code_ == before) setCode(QString());
  } catch (const ApiException& e) {
    busy_ = false;
    error_ = QStringLiteral("Could not send a code: ") + e.message();
  } catch (const OwnerGone&) {
    // The model may be gone at this point, so no member is touched, not even to lower busy_.
    throw;
  } catch (...) {
    // Defects in the program travel on instead of being shown as a connection problem.
    rethrowIfProgrammingError(kComponent);
    busy_ = false;
    error_ = text(kUnreachable);
  }
  notify();
}

void RestoreDialogModel::submit() {
  if (busy_ || step_ != QLatin1String("otp") || code_.trimmed().isEmpty()) return;
  scope_.start(runSubmit());
}

QCoro::Task<void> RestoreDialogModel::runSubmit() {
  const QString code = code_.trimmed();
  // Checked again because this coroutine can be awaited directly, past the guards in submit. The
  // index test also covers an empty run list.
  if (code.isEmpty() || selected_ >= runs_.size()) co_return;
  busy_ = true;
  error_.reset();
  notify();
  // A copy, so the values sent do not depend on the list while the coroutine is suspended.
  const AdminBackupRun run = runs_[selected_];
  const bool s3 = run.target.startsWith(QLatin1String("s3://"));
  const QString kind = s3 ? QStringLiteral("s3") : QStringLiteral("local");
  const QString path = s3 ? QString() : run.target;
  std::optional<DriveMapping> mapping;
  // No pins stays distinct from an empty mapping: the optional is left unset.
  if (!mapping_.isEmpty()) mapping = mapping_;
  try {
    SettingsController* settings = deps_.settings ? deps_.settings() : nullptr;
    if (!settings)
      throw ApiException(QString::fromLatin1(api_codes::kNotConnected),
                         QString::fromLatin1(api_codes::kNotConnectedMessage));
    auto task = settings->stageRestore(std::move(mapping), run.generation, code, kind, path);
    auto staged = co_await scope_(std::move(task));
    busy_ = false;
    staged_ = std::move(staged);
    step_ = QStringLiteral("done");
    notify();
    // The screen shows the staged banner once this read is in; nobody waits for it.
    if (deps_.controller) deps_.controller->requestLoad();
    co_return;
  } catch (const ApiException& e) {
    busy_ = false;
    // A refused code is emptied, so submit does nothing until another one is typed or pushed.
    // Other failures leave it in place for a retry; in both cases the step stays otp.
    if (e.code() == QLatin1String("VALIDATION_OTP_INVALID")) {
      setCode(QString());
      error_ = text(kCodeInvalid);
    } else {
      error_ = e.message();
    }
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    busy_ = false;
    error_ = text(kUnreachable);
  }
  notify();
}

}  // namespace lk
