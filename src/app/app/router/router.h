#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "app/router/app_routes.h"
#include "app/router/redirects.h"
#include "app/router/route_table.h"
#include "core/utils/task_scope.h"

namespace lk {

class BugReportNavigatorObserver;

// One page of a stack: the shell (the six branches), a route's page, or the error
// page. Its key tells the view which page object shows it.
struct RouteEntry {
  enum class Kind { shell, page, error };
  int key = 0;
  Kind kind = Kind::page;
  QString location;  // as navigated to (after redirects)
  QString path;
  const RouteDef* route = nullptr;
  QVariant extra;  // in memory only
  QVariantMap arguments;
  QString error;

  QString page() const;
  QVariantMap toVariant() const;
};

// The application's navigation: the root stack (the shell, and the top-level pages
// above it) and one stack per shell branch, each kept while another branch shows.
// Every navigation and refresh passes the global redirect (at most kRedirectLimit
// redirects in a row, then the error page) and the routes' own extra checks.
// The view (qml/router/RouterView.qml) only mirrors these stacks.
class Router : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString location READ location NOTIFY locationChanged)
  Q_PROPERTY(int currentBranch READ currentBranch NOTIFY currentBranchChanged)
  Q_PROPERTY(QVariantList rootStack READ rootStackForQml NOTIFY stacksChanged)
  Q_PROPERTY(QVariantList branchStacks READ branchStacksForQml NOTIFY stacksChanged)

public:
  static constexpr int kRedirectLimit = 5;
  static constexpr int kBranchCount = 6;

  using Redirect = std::function<std::optional<QString>(const RedirectInputs& inputs, const QString& path)>;
  using ExtraCheck = std::function<bool(const QVariant& extra)>;

  struct Deps {
    // What the redirect reads, at each run (the sign-in state included).
    std::function<RedirectInputs()> inputs;
    // Called on a move into or out of fullyAuthenticated, before the refresh.
    std::function<void()> resetDashboardSelection;
    // None: globalRedirect.
    Redirect redirect;
    // By RouteDef::extraKind; a kind without a check accepts no extra.
    QHash<QString, ExtraCheck> extraChecks;
    // Told of the root stack's changes (the branches' own stacks are not observed);
    // none when the bug reporter is not installed.
    std::shared_ptr<BugReportNavigatorObserver> observer;
    // Runs a callback at the end of the frame being drawn; none: at once.
    std::function<void(std::function<void()>)> afterFrame;
  };

  explicit Router(Deps deps, QObject* parent = nullptr);
  ~Router() override;

  QString location() const;
  int currentBranch() const { return currentBranch_; }
  const QList<RouteEntry>& rootStack() const { return root_; }
  const QList<RouteEntry>& branchStack(int branch) const { return branches_.at(branch); }
  // The page shown now.
  const RouteEntry* current() const;

  // Replaces the stack the location belongs to (go).
  Q_INVOKABLE void go(const QString& location, const QVariant& extra = QVariant());
  // Adds the location above the current page (push).
  Q_INVOKABLE void push(const QString& location, const QVariant& extra = QVariant());
  // Removes the top page once the pop guard (the page shown) agrees; false when
  // nothing was popped.
  Q_INVOKABLE bool pop();
  Q_INVOKABLE bool canPop() const;
  // Shows a branch with its kept stack, or its root when it has none or initial.
  Q_INVOKABLE void goBranch(int branch, bool initial = false);
  // Re-runs the redirect for the current location.
  Q_INVOKABLE void refresh();
  // The top page above the shell gives way to the location (the shell alone: go).
  Q_INVOKABLE void replaceTop(const QString& location, const QVariant& extra = QVariant());
  // Pops every root page above the entry with that key (no pop guard: what a page
  // opened above itself closes with it); the number popped, 0 when the key is not on
  // the root stack.
  Q_INVOKABLE int popTo(int key);
  // Pops the local-file screens and viewers of local files off the top (no pop guard;
  // the refresh waits for the end of the frame, so a new batch pushed by then keeps the
  // redirects from running); the number popped.
  Q_INVOKABLE int closeLocalScreens();
  // Whether the top page is a local-file screen or a viewer of a local file.
  Q_INVOKABLE bool isLocalScreen() const { return localFileOnTop(); }
  // The sign-in state changed: resets the dashboard selection on a move into or out
  // of fullyAuthenticated, then refreshes.
  void authStateChanged();

  // The window's end of frame, once there is a window (see Deps::afterFrame).
  void setAfterFrame(std::function<void(std::function<void()>)> afterFrame) {
    deps_.afterFrame = std::move(afterFrame);
  }
  // Runs the callback at the end of the frame being drawn (a frame is requested); at
  // once before there is a window.
  void runAfterFrame(std::function<void()> callback) {
    if (deps_.afterFrame)
      deps_.afterFrame(std::move(callback));
    else
      callback();
  }

  // Asked before every pop; false keeps the page.
  void setPopGuard(std::function<bool()> guard) { popGuard_ = std::move(guard); }
  // The view's guard: an object with an invokable allowPop() returning a truth value.
  Q_INVOKABLE void setPopGuardObject(QObject* guard);

  // AppRoutes, for pages.
  Q_INVOKABLE QString filesForNasPath(const QString& nasId) const { return AppRoutes::filesForNasPath(nasId); }
  Q_INVOKABLE QString filesFolderPath(const QString& folderId) const { return AppRoutes::filesFolderPath(folderId); }
  Q_INVOKABLE QString filesBrowsePath(const QString& driveId, const QString& nasId = QString()) const {
    return AppRoutes::filesBrowsePath(driveId, nasId.isEmpty() ? std::nullopt : std::optional<QString>(nasId));
  }
  Q_INVOKABLE QString mediaViewerPath(const QString& id) const { return AppRoutes::mediaViewerPath(id); }
  Q_INVOKABLE QString mediaVideoPath(const QString& id) const { return AppRoutes::mediaVideoPath(id); }
  Q_INVOKABLE QString mediaAudioPath(const QString& id) const { return AppRoutes::mediaAudioPath(id); }
  Q_INVOKABLE QString mediaPdfPath(const QString& id) const { return AppRoutes::mediaPdfPath(id); }
  Q_INVOKABLE QString mediaFolderPath(const QString& id) const { return AppRoutes::mediaFolderPath(id); }
  Q_INVOKABLE QString albumDetailPath(const QString& id) const { return AppRoutes::albumDetailPath(id); }
  Q_INVOKABLE QString bugReportDetailPath(const QString& id) const { return AppRoutes::bugReportDetailPath(id); }

  QVariantList rootStackForQml() const;
  QVariantList branchStacksForQml() const;

signals:
  void locationChanged();
  void currentBranchChanged();
  void stacksChanged();

private:
  struct Resolved {
    QString location;
    RouteLocation parsed;
    std::optional<RouteMatch> match;
    QString error;
  };

  Resolved resolve(QString location, const QVariant& extra) const;
  bool extraFits(const QString& kind, const QVariant& extra) const;
  bool localFileOnTop() const;
  bool localFileHoldsStack(const QString& location) const;
  RouteEntry makeEntry(const Resolved& resolved, const QVariant& extra);
  RouteEntry makeError(const QString& location, const QString& error);
  RouteEntry shellEntry();
  QList<RouteEntry> branchChain(const Resolved& resolved, const QVariant& extra);
  void apply(const Resolved& resolved, const QVariant& extra);
  void setBranch(int branch);
  void changed(const QString& previousLocation, int previousBranch);
  // When the top stops being a local-file page: after the frame, a refresh unless a
  // local page is on top again by then (a new batch replacing the old one).
  void followLocalTop();
  // The root stack replaced (go, a redirect on refresh): one replace for a new top.
  void observeReplace(int previousTopKey);

  Deps deps_;
  const RouteTable& table_;
  QList<RouteEntry> root_;
  std::array<QList<RouteEntry>, kBranchCount> branches_;
  int currentBranch_ = 0;
  int nextKey_ = 1;
  std::optional<AuthStatus> lastAuthStatus_;
  std::function<bool()> popGuard_;
  QPointer<QObject> popGuardObject_;
  bool localWasOnTop_ = false;
  // Last: callbacks after the frame see the router gone.
  TaskScope scope_;
};

}  // namespace lk
