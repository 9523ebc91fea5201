/*
 * Creates the contents of the three dialogs and keeps the id of a reset NAS beyond the life of its
 * dialog. The dialogs share one set of dependencies, and the reset dialog also shares completed_,
 * which is emptied when the flow begins and read when it ends.
 */
#include "features/settings/nas_removal/nas_removal_module.h"

#include <QQmlEngine>
#include <QQuickItem>

#include "features/settings/nas_removal/forget_nas_dialog.h"
#include "features/settings/nas_removal/leave_nas_dialog.h"

namespace lk {

namespace {
// The dialog body is the QObject parent and deletes the object; the explicit C++ ownership keeps
// the QML engine's garbage collector from doing so.
template <typename T>
T* ownedBy(T* made) {
  QQmlEngine::setObjectOwnership(made, QQmlEngine::CppOwnership);
  return made;
}
}  // namespace

NasRemovalModule::NasRemovalModule(NasRemovalDeps deps, QObject* parent)
    : QObject(parent), deps_(std::make_shared<const NasRemovalDeps>(std::move(deps))) {}

NasRemovalModule::~NasRemovalModule() = default;

LeaveNasDialog* NasRemovalModule::leaveDialog(const QString& deviceId, QQuickItem* body) {
  if (!body) return nullptr;
  return ownedBy(new LeaveNasDialog(deps_, deviceId, body, body));
}

ForgetNasDialog* NasRemovalModule::forgetDialog(QQuickItem* body) {
  if (!body) return nullptr;
  return ownedBy(new ForgetNasDialog(deps_, body, body));
}

ResetDeviceDialog* NasRemovalModule::resetDialog(QQuickItem* body) {
  if (!body) return nullptr;
  return ownedBy(new ResetDeviceDialog(deps_, completed_, body, body));
}

void NasRemovalModule::beginResetFlow() { completed_->reset(); }

void NasRemovalModule::finishResetFlow() { scope_.start(endResetFlow()); }

QCoro::Task<void> NasRemovalModule::endResetFlow() {
  // A copy, so a new flow that empties completed_ during the wait does not affect this one.
  const std::optional<QString> reset = *completed_;
  if (!reset || !deps_->handleDeviceReset) co_return;
  co_await scope_(deps_->handleDeviceReset(*reset));
}

}  // namespace lk
