#pragma once

#include <QString>

#include <optional>

#include "core/p2p/p2p_client.h"
#include "core/theme/app_status_tone.h"

namespace lk {

// Why a NAS is shown offline, as both offline cards tell it.
struct NasOfflineStatus {
  bool noNetwork = false;
  bool showAppOnly = false;
  QString statusText;
  AppStatusTone tone = AppStatusTone::danger;
  QString explanation;

  // `client` is none when there is no P2P client (a test run); its last failure is
  // only consulted for a device id.
  static NasOfflineStatus of(bool deviceOnline, bool appOnly, const QString& deviceId, const P2PClient* client);
};

}  // namespace lk
