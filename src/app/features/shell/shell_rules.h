#pragma once

#include <QString>

#include <optional>

#include "core/network/connection_profile.h"
#include "core/network/nas_connection_state.h"
#include "core/theme/app_status_tone.h"

namespace lk {

// What the top bar's connection chip reads and its tone.
struct ConnectionChipLook {
  QString label;
  AppStatusTone tone = AppStatusTone::neutral;
  bool operator==(const ConnectionChipLook&) const = default;
};

// offline reads "App only" only when the NAS is reachable by P2P alone and this
// client has no P2P client to use it; every other offline case is "Offline".
ConnectionChipLook connectionChipLook(ConnTransport transport, const std::optional<ConnectionProfile>& profile,
                                      bool hasP2pClient);

// The sidebar footer's name: the non-empty names joined by a space, else the e-mail,
// else "Account".
QString shellDisplayName(const std::optional<QString>& firstName, const std::optional<QString>& lastName,
                         const std::optional<QString>& email);

inline constexpr int kShellBranchCount = 6;
// The root path of a shell branch (0 Dashboard … 5 Settings); "/" for an unknown one.
QString shellBranchRootPath(int branch);
// The top bar shows "Back" only away from the current branch's root path.
bool shellShowsBack(const QString& path, int branch);

}  // namespace lk
