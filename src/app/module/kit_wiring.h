#pragma once

namespace lk {

class AppGraph;
class KitServices;

// Hands the kit the graph's services and keeps them current: the timers, the
// connection state and probe, the active NAS's client (again on each rebuild), the
// quick-tunnel suffix, the device's connectivity and the P2P client.
void wireKit(KitServices& kit, AppGraph& graph);

}  // namespace lk
