/*
 * Offers QML a width test for the desktop layout and one call that gives a list its
 * pull-to-refresh scrolling. The scrolling is set by property name through the meta-object, so an
 * object without these enums is left as it is.
 */
#include "core/theme/quick/kit_functions.h"

#include <QMetaEnum>

#include "core/theme/components/layout_rules.h"

namespace lk {

namespace {
// Sets an enum property by its key name, as QML would (Flickable's enums are private API).
void setEnum(QObject* object, const char* property, const char* enumName, const char* key) {
  const QMetaObject* meta = object->metaObject();
  int index = meta->indexOfEnumerator(enumName);
  // The enum can be registered under its flag name instead, for example "BoundsBehaviorFlag" for
  // "BoundsBehavior".
  if (index < 0) index = meta->indexOfEnumerator((QByteArray(enumName) + "Flag").constData());
  if (index < 0) return;
  const int value = meta->enumerator(index).keysToValue(key);
  // An unknown key gives -1, and the property then keeps its value.
  if (value >= 0) object->setProperty(property, value);
}
}  // namespace

bool KitFunctions::isDesktop(double windowWidth) const { return LayoutRules::isDesktop(windowWidth); }

void KitFunctions::appPullRefreshPhysics(QObject* flickable) const {
  if (!flickable) return;
  setEnum(flickable, "flickableDirection", "FlickableDirection", "VerticalFlick");
  setEnum(flickable, "boundsBehavior", "BoundsBehavior", "DragAndOvershootBounds");
  setEnum(flickable, "boundsMovement", "BoundsMovement", "FollowBoundsBehavior");
}

}  // namespace lk
