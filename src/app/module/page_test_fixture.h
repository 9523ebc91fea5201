#pragma once

// The graph set-up the page tests share: the Larkspen QML module kept linked, the
// overrides every page starts from, and the owner signed in on a fake NAS that is
// the active NAS on the LAN.

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <memory>
#include <string>

#include "app/app_graph.h"
#include "core/api/token_store.h"
#include "core/network/connection_manager.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/app_paths.h"
#include "fakes/fake_nas.h"
#include "module/app_entry.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

void qml_register_types_Larkspen();

namespace lk::test {

// Keeps the module's registration linked in (call from SetUpTestSuite).
inline void keepLarkspenModule() {
  volatile auto registration = &qml_register_types_Larkspen;
  Q_UNUSED(registration);
}

// Virtual time, the test's messenger, secure storage in memory and the folders in dir.
inline AppGraph::Overrides pageOverrides(std::shared_ptr<VirtualTimerSource> timers, QObject* messenger,
                                         const QString& dir) {
  AppGraph::Overrides overrides;
  overrides.timers = std::move(timers);
  overrides.messenger = messenger;
  overrides.secureStorage = std::make_shared<MemorySecureStorage>();
  overrides.paths = std::make_shared<FixedAppPaths>(dir);
  return overrides;
}

// The graph built from the overrides, handed to the engine's LarkspenApp.
inline AppGraph* providePageGraph(QQmlEngine& engine, AppGraph::Overrides overrides) {
  auto graph = std::make_unique<AppGraph>(std::move(overrides));
  AppGraph* raw = graph.get();
  AppEntry::provideGraph(engine, std::move(graph));
  return raw;
}

// The NAS's tokens of a new owner saved under its device id (the fake's user id back).
inline std::string signInOwner(AppGraph& graph, fakes::FakeNas& nas, VirtualTimerSource& timers) {
  const auto owner = nas.addUser("owner@example.test", "Owner", "owner");
  const auto pair = nas.signIn(owner.id);
  runTaskVirtual(
      graph.nasTokenStore()->save(QString::fromStdString(nas.deviceId()), QString::fromStdString(pair.accessToken),
                                  QString::fromStdString(pair.refreshToken)),
      timers, 300);
  return owner.id;
}

// The NAS as the active one, on the LAN.
inline void activateOnLan(AppGraph& graph, fakes::FakeNas& nas, VirtualTimerSource& timers) {
  ConnectionProfile profile;
  profile.deviceId = QString::fromStdString(nas.deviceId());
  profile.lan.ips = {QString::fromStdString(nas.server().host())};
  profile.lan.port = nas.port();
  runTaskVirtual(graph.connectionManager().configure(profile), timers, 300);
}

}  // namespace lk::test
