#pragma once

namespace lk {

// How a NAS is reached, as the device card tells it (index order is fixed).
enum class ConnectionMethod { lan, wifi, relay, direct };

}  // namespace lk
