#pragma once

#include "core/theme/box_shadow.h"

namespace lk {

// The shadow sets by mode; the hero, offline, direct, relay and floating sets are
// the same in both modes.
class AppShadows {
public:
  static ShadowList smOf(bool dark);
  static ShadowList cardOf(bool dark);
  static ShadowList heroOf(bool dark);
  static ShadowList overlayOf(bool dark);
  static ShadowList raisedOf(bool dark);
  static ShadowList toggleOf(bool dark);
  static ShadowList offlineOf(bool dark);
  static ShadowList directOf(bool dark);
  static ShadowList relayOf(bool dark);
  static ShadowList floatingOf(bool dark);
};

}  // namespace lk
