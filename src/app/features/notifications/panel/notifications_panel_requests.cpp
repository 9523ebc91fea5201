/*
 * Emits panelRequested only while a host item is set and still exists; QPointer turns null when
 * the item is destroyed.
 */
#include "features/notifications/panel/notifications_panel_requests.h"

namespace lk {

bool NotificationsPanelRequests::requestPanel() {
  if (host_.isNull()) return false;
  emit panelRequested();
  return true;
}

}  // namespace lk
