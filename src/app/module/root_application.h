#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "features/auth/auth_state.h"

namespace lk {

class AppGraph;
class AppLifecycle;
class NasDataPlane;
class P2PClient;

// The state of the root of the interface, for the life of the window: it wires the
// process-wide services that live as long as the window and the lifecycle hooks that
// resume and pause network work, and undoes them in order when the root goes.
class RootApplication : public QObject {
  Q_OBJECT
public:
  // The static slot the local notifications call with a tapped notification's
  // payload; empty before the root exists and after it is gone.
  using PayloadOpener = std::function<void(const QString& payload)>;
  static const PayloadOpener& payloadOpener();

  // openRoute: pushes a route onto the router (a payload that is no push target).
  RootApplication(AppGraph& graph, AppLifecycle& lifecycle, std::function<void(const QString&)> openRoute,
                  QObject* parent = nullptr);
  ~RootApplication() override;

  // The hooks, as the lifecycle calls them.
  void resume();
  void pause();

private:
  void openPayload(const QString& payload);
  void onAuthState();

  AppGraph& graph_;
  AppLifecycle* lifecycle_;
  QMetaObject::Connection resumeLink_;
  QMetaObject::Connection pauseLink_;
  std::function<void(const QString&)> openRoute_;
  bool syncAgentStarted_ = false;
  bool trayStarted_ = false;
  NasDataPlane* dataPlane_ = nullptr;
  std::shared_ptr<P2PClient> p2p_;
  AuthStatus lastStatus_ = AuthStatus::loading;
  bool authSeen_ = false;
};

}  // namespace lk
