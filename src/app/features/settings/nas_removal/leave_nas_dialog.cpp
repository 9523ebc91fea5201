/*
 * Runs the leave for one fixed device id: preflight gate, check that this NAS is still the active
 * one, the leave itself, then the request to close and handleNasLeave. busy_ admits one run at a
 * time; just a failure clears it, so an error can be retried while a successful run stays locked
 * until the dialog goes.
 */
#include "features/settings/nas_removal/leave_nas_dialog.h"

#include <QQuickItem>

#include "core/api/api_exception.h"
#include "core/bugreport/programming_error.h"

namespace lk {

LeaveNasDialog::LeaveNasDialog(std::shared_ptr<const NasRemovalDeps> deps, QString deviceId, QQuickItem* context,
                               QObject* parent)
    : QObject(parent), deps_(std::move(deps)), deviceId_(std::move(deviceId)), context_(context) {}

LeaveNasDialog::~LeaveNasDialog() = default;

void LeaveNasDialog::confirm() {
  if (busy_ || !shown_) return;
  scope_.start(runConfirm());
}

void LeaveNasDialog::dialogClosed() { shown_ = false; }

void LeaveNasDialog::fail(QString text) {
  busy_ = false;
  error_ = std::move(text);
  emit changed();
}

QCoro::Task<void> LeaveNasDialog::runConfirm() {
  busy_ = true;
  error_.clear();
  emit changed();
  if (deps_->preflight) co_await scope_(deps_->preflight(context_));
  if (!shown_) co_return;
  // The gate may stay open a long time and the leave goes to whichever NAS is active:
  // once another one is, nothing is sent.
  if (nas_removal::activeDeviceId(deps_->connection) != std::optional<QString>(deviceId_)) {
    fail(QString::fromUtf8(nas_removal::kUnreachableText));
    co_return;
  }
  try {
    co_await scope_(nas_removal::leaveDevice(deps_, deviceId_));
  } catch (const ApiException& e) {
    fail(nas_removal::nasErrorText(e));
    co_return;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("nas-removal"));
    fail(QString::fromUtf8(nas_removal::kUnreachableText));
    co_return;
  }
  if (!shown_) co_return;
  // A local reference keeps the dependencies usable if closing destroys this object.
  std::shared_ptr<const NasRemovalDeps> deps = deps_;
  emit closeRequested();
  if (deps->handleNasLeave) deps->handleNasLeave();
}

}  // namespace lk
