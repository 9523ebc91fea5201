/*
 * Hands a file or link to another desktop application, either the default one for its type or one
 * picked from a list. Every method first checks the type against a fixed set of openable ones, and
 * both open calls also refuse a blocked address, before the desktop is asked anything. Links get
 * stricter treatment, since some applications ignore them and this program must not receive its
 * own link back.
 */
#include "features/open/external_opener.h"

#include "features/open/local_launch_guard.h"
#include "features/open/open_target.h"

namespace lk {

namespace {

bool mayHandOver(const QString& url, const QString& mime) {
  return desktopOpenableMimes().contains(mime) && !isLaunchBlocked(url);
}

bool isLink(const QString& url) { return !url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive); }

}  // namespace

const QSet<QString>& linkIgnoringAppIds() {
  static const QSet<QString> ids{QStringLiteral("com.apple.Music")};
  return ids;
}

QCoro::Task<bool> DesktopDefaultAppOpener::open(QString url, QString mime) {
  if (!mayHandOver(url, mime)) co_return false;
  // This program never hands a file to itself.
  const bool self = co_await defaultIsThisApp(mime);
  if (self) co_return false;
  const bool opened = co_await scope_(desktop_.openWithDefault(mime, url));
  co_return opened;
}

QCoro::Task<bool> DesktopDefaultAppOpener::canResolve(QString mime) {
  if (!desktopOpenableMimes().contains(mime)) co_return false;
  const std::optional<QString> name = co_await scope_(desktop_.defaultApp(mime));
  co_return name.has_value();
}

QCoro::Task<bool> DesktopDefaultAppOpener::ignoresWebLinks(QString mime) {
  if (!desktopOpenableMimes().contains(mime)) co_return false;
  const bool refuses = co_await scope_(desktop_.defaultAppRefusesWebLinks(mime));
  // A refusal reported by the desktop settles it; the id list is consulted only when there is
  // none.
  if (refuses) co_return true;
  const std::optional<QString> id = co_await scope_(desktop_.defaultAppId(mime));
  co_return id&& linkIgnoringAppIds().contains(*id);
}

QCoro::Task<bool> DesktopDefaultAppOpener::defaultIsThisApp(QString mime) {
  // An empty own id means no comparison is possible, so the answer is no. Further down, a missing
  // default id also compares unequal.
  if (thisAppId_.isEmpty() || !desktopOpenableMimes().contains(mime)) co_return false;
  const std::optional<QString> id = co_await scope_(desktop_.defaultAppId(mime));
  co_return id == thisAppId_;
}

QCoro::Task<QList<DesktopApp>> DesktopAppChooser::list(QString mime, bool byLink) {
  if (!desktopOpenableMimes().contains(mime)) co_return QList<DesktopApp>{};
  QList<DesktopApp> apps = co_await scope_(desktop_.listApps(mime, byLink));
  // Filtered for links only: a list for a local file may still contain this program and the
  // applications that ignore links.
  if (byLink) {
    const QString self = thisAppId_;
    apps.removeIf([&self](const DesktopApp& app) {
      return linkIgnoringAppIds().contains(app.id) || (!self.isEmpty() && app.id == self);
    });
  }
  co_return apps;
}

QCoro::Task<bool> DesktopAppChooser::open(DesktopApp app, QString url, QString mime) {
  if (!mayHandOver(url, mime)) co_return false;
  // Picking this program is refused for a link but allowed for a local file, in step with the
  // filter in list().
  if (!thisAppId_.isEmpty() && app.id == thisAppId_ && isLink(url)) co_return false;
  const bool opened = co_await scope_(desktop_.openWith(app.id, mime, url));
  co_return opened;
}

}  // namespace lk
