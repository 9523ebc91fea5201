#include "features/settings/studio_profile.h"

namespace lk {

QCoro::Task<StudioProfile> studioProfileStandIn() { co_return StudioProfile(); }

}  // namespace lk
