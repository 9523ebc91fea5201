// LarkspenApp's single-sign-on administration, profile screen and notifications card.
#include <QQmlEngine>

#include "app/app_graph.h"
#include "core/utils/shell/notice_queue.h"
#include "features/settings/settings_follower.h"
#include "features/settings/settings_module.h"
#include "module/app_entry.h"

namespace lk {

namespace {

// Hands a new model from the unique_ptr to its QObject parent, so it dies with the page or card
// that asked for it. The C++ mark keeps QML from deleting it earlier, which also means that a null
// owner would leak it.
template <typename T>
T* ownedByPage(std::unique_ptr<T> made, QObject* owner) {
  T* object = made.release();
  object->setParent(owner);
  QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
  return object;
}

// The current settings controller, followed across sign-in's replacements.
SettingsAccess settingsAccess(AppGraph* graph) {
  // The lambda holds the bare graph pointer and asks for the controller anew at each call, so the
  // graph must outlive the models that receive this access.
  return followSettings([graph]() -> SettingsController* { return &graph->settings().settingsController(); },
                        &graph->settings().settingsControllerEvents());
}

}  // namespace

SsoAdminController* AppEntry::ssoAdmin() const {
  SsoAdminController* controller = &graph_->ssoAdminController();
  QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
  return controller;
}

// The model is new at each call, while the controller is the one ssoAdmin returns, so its state
// carries over from one page to the next.
SsoAdminScreenModel* AppEntry::ssoAdminScreen(QObject* page) {
  return ownedByPage(std::make_unique<SsoAdminScreenModel>(graph_->ssoAdminController(), graph_->notices()), page);
}

ProfileScreenModel* AppEntry::profileScreen(QObject* page) {
  return ownedByPage(std::make_unique<ProfileScreenModel>(settingsAccess(graph_), graph_->notices()), page);
}

NotificationPrefsCardModel* AppEntry::notificationPrefsCard(QObject* card) {
  return ownedByPage(std::make_unique<NotificationPrefsCardModel>(settingsAccess(graph_)), card);
}

}  // namespace lk
