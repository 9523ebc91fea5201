/*
 * Gives the kit its starting values in one pass, then leaves two signal connections and a probe
 * callback behind to serve it afterwards.
 */
#include "kit_wiring.h"

#include "app/app_graph.h"
#include "core/network/connection_manager.h"
#include "core/network/device_connectivity.h"
#include "core/theme/quick/kit_services.h"

#include <QPointer>

namespace lk {

namespace {
// Stands in for the manager's probe once the graph is gone: a task that completes without doing
// anything.
QCoro::Task<void> nothingToProbe() { co_return; }
}  // namespace

void wireKit(KitServices& kit, AppGraph& graph) {
  kit.setTimers(graph.timersShared());
  kit.setQuickTunnelSuffix(graph.config().quickTunnelSuffix);
  ConnectionManager* manager = &graph.connectionManager();
  // The signal reports only later changes, so the present state is set by hand first.
  kit.setConnectionState(manager->state());
  QObject::connect(manager, &ConnectionManager::stateChanged, &kit,
                   [&kit, manager] { kit.setConnectionState(manager->state()); });
  // The kit may outlive the graph's manager: the probe asks for it at each call.
  kit.setProbe(
      [graph = QPointer<AppGraph>(&graph)]() { return graph ? graph->connectionManager().probe() : nothingToProbe(); });
  kit.setActiveClient(graph.dio());
  QObject::connect(&graph, &AppGraph::dioChanged, &kit, [&kit, &graph] { kit.setActiveClient(graph.dio()); });
  kit.setDeviceConnectivity(&graph.deviceConnectivity());
  kit.setP2PClient(graph.p2pClient());
}

}  // namespace lk
