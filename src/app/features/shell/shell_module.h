#pragma once

#include <QVariantMap>

#include <functional>
#include <memory>

namespace lk {

class AccountCardNotifier;
class AuthController;
class ConnectionManager;
class P2PClient;
class RealtimeEvents;
class ThemeModeController;
class ShellController;

// What the shell feature takes: core services and other features' objects, never the
// graph. (ShellDeps is the shell controller's own.) The pointers are made with the
// module, which the graph makes for the shell controller; they outlive it.
struct ShellModuleDeps {
  ConnectionManager* connection = nullptr;
  AuthController* auth = nullptr;
  ThemeModeController* themeMode = nullptr;
  // The current account card (the graph replaces it at sign-out); none: no card.
  std::function<AccountCardNotifier*()> accountCard;
  // The P2P binding, asked at each call (none in a test run or once the graph is gone).
  std::function<std::shared_ptr<P2PClient>()> p2pClient;
  // The active NAS's event stream; none: no access requests are seen.
  RealtimeEvents* events = nullptr;
  // The sign-out a user starts (the logout gate first).
  std::function<void()> requestSignOut;
  // The access-request dialog of NAS administration, with the event's data.
  std::function<void(const QVariantMap& data)> showAccessRequestDialog;
};

// Builds the shell's state on first use and owns it: the branch on screen, the
// sidebar, the connection chip and access requests, for the module's life.
class ShellModule {
public:
  explicit ShellModule(ShellModuleDeps deps);
  ~ShellModule();

  ShellController& shellController();

private:
  ShellModuleDeps deps_;
  std::unique_ptr<ShellController> shell_;
};

}  // namespace lk
