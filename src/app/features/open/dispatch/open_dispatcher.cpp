/*
 * Picks where a file opens and carries the choice out as a chain of coroutines. Control enters by
 * open, openWith or openDirect, which look at encryption, kind, desktop type and local copy, and
 * then passes to openLocalFile, openPdf or openStreamed. Those three share start() for the launch
 * and desktopSheet() for the fallback. Dependency calls that suspend are awaited through scope_,
 * and the page may go during such a wait, so caller.mounted() is asked again before a sheet is
 * shown. The returned OpenAction names the route taken; cancelled covers both a dismissed sheet
 * and a page that has gone.
 */
#include "features/open/dispatch/open_dispatcher.h"

#include <QUrl>

#include "features/open/cache/open_cache_errors.h"
#include "features/open/local_launch_guard.h"
#include "core/bugreport/programming_error.h"

namespace lk {

namespace {
// The texts are read as Latin-1, so the open_texts constants have to stay within it: a UTF-8
// character outside ASCII would come out as several wrong letters.
QString text(const char* latin1) { return QString::fromLatin1(latin1); }
}  // namespace

QString openFailedText(const QString& name) { return QStringLiteral("Could not open ") + name; }
QString browserDidNotOpenText(const QString& name) { return QStringLiteral("The browser did not open ") + name; }

// Matches by id alone. Ids 1, 2, 2 with entry 2 give index 1. An entry missing from a non-empty
// listing is not added: listing 1 with entry 2 stays a list of one, index 0.
ListingScope listingScopeFor(const QList<FileEntry>& listing, const FileEntry& entry) {
  // Without this, index 0 would point into an empty list.
  if (listing.isEmpty()) return {{entry}, 0};
  for (int i = 0; i < listing.size(); ++i) {
    if (listing[i].id == entry.id) return {listing, i};
  }
  return {listing, 0};
}

// The result tells that saving was chosen, not that it succeeded: saveToDevice returns nothing
// that could be checked here.
QCoro::Task<OpenAction> OpenDispatcher::saved(FileEntry entry, std::optional<QString> nasId) {
  co_await scope_(deps_.saveToDevice(std::move(entry), std::move(nasId)));
  co_return OpenAction::saveToDevice;
}

// The order of the tests decides. With desktop opening on, an mp4 goes to playsHere and then
// either to the viewer or to openDirect, while an image skips that branch and reaches the viewer
// at the end. Kind none is left to openWith.
QCoro::Task<OpenAction> OpenDispatcher::open(OpenCaller& caller, FileEntry entry) {
  // Comes first so that no viewer, link or cached copy is tried for an encrypted file.
  if (entry.encrypted()) {
    const OpenAction action = co_await saved(entry, std::nullopt);
    co_return action;
  }
  const OpenKind kind = openKindFor(entry);
  // Calling an empty std::function throws, so an unset dependency is tested first and counts as
  // false.
  const bool installed = deps_.opensInInstalledApp && deps_.opensInInstalledApp();
  if (installed && (kind == OpenKind::video || kind == OpenKind::audio || kind == OpenKind::pdf)) {
    // False for a PDF whatever the default application is, so within this branch a PDF goes on to
    // openDirect.
    const bool here = co_await playsHere(entry);
    if (here) {
      route(caller, entry, kind);
      co_return OpenAction::openInLarkspen;
    }
    const OpenAction action = co_await openDirect(caller, entry);
    co_return action;
  }
  if (kind == OpenKind::none) {
    const OpenAction action = co_await openWith(caller, entry);
    co_return action;
  }
  route(caller, entry, kind);
  co_return OpenAction::openInLarkspen;
}

// The scope is set before the push, so a viewer that reads it while opening finds this listing and
// not the previous one. Nothing here suspends between the two steps.
void OpenDispatcher::route(OpenCaller& caller, const FileEntry& entry, OpenKind kind) {
  ListingScope listed = listingScopeFor(deps_.listing ? deps_.listing() : QList<FileEntry>{}, entry);
  if (deps_.scope) deps_.scope->set(std::move(listed.files), listed.index);
  if (kind != OpenKind::none) caller.pushViewer(kind, entry.id);
}

// With desktop opening on, a known desktop type leads to the chooser, whose result is final. With
// it off, the default application is tried by link. Whatever has not opened by the end is saved,
// without the fallback sheet.
QCoro::Task<OpenAction> OpenDispatcher::openWith(OpenCaller& caller, FileEntry entry, std::optional<QString> nasId) {
  if (!entry.encrypted()) {
    const bool installed = deps_.opensInInstalledApp && deps_.opensInInstalledApp();
    if (installed) {
      const std::optional<QString> desktopMime = desktopMimeFor(entry);
      if (desktopMime) {
        const OpenAction action = co_await openInPickedApp(caller, entry, *desktopMime, nasId);
        co_return action;
      }
    } else {
      const QString mime = externalMimeFor(entry);
      const bool resolves = co_await scope_(deps_.opener->canResolve(mime));
      if (resolves) {
        // The link is asked for only once an application is known to take the type, so none is
        // made in vain.
        const QString link = co_await scope_(deps_.handoff(entry.id, nasId));
        const bool opened = co_await scope_(deps_.opener->open(link, mime));
        if (opened) co_return OpenAction::openExternally;
      }
    }
  }
  if (!caller.mounted()) co_return OpenAction::cancelled;
  const OpenAction action = co_await saved(entry, nasId);
  co_return action;
}

// Tries the default application of this computer without a chooser. A local copy wins over the
// cache and the link, since both of those need the NAS.
QCoro::Task<OpenAction> OpenDispatcher::openDirect(OpenCaller& caller, FileEntry entry, std::optional<QString> nasId) {
  if (entry.encrypted()) {
    const OpenAction action = co_await saved(entry, nasId);
    co_return action;
  }
  const std::optional<QString> desktopMime = desktopMimeFor(entry);
  // Asked even when there is no desktop type, because the answer also picks the sheet's text: a
  // copy means the NAS is out of reach and saving has to wait.
  const std::optional<QString> local = co_await scope_(deps_.localCopy(entry));
  if (!caller.mounted()) co_return OpenAction::cancelled;
  if (!desktopMime) {
    const QString message = text(local ? open_texts::kSaveWhenReachable : open_texts::kSaveInstead);
    const OpenAction action = co_await desktopSheet(caller, entry, nasId, message);
    co_return action;
  }
  if (local) {
    const OpenAction action = co_await openLocalFile(caller, entry, *local, *desktopMime, nasId);
    co_return action;
  }
  if (openKindFor(entry) == OpenKind::pdf) {
    const OpenAction action = co_await openPdf(caller, entry, *desktopMime, nasId);
    co_return action;
  }
  const OpenAction action = co_await openStreamed(caller, entry, *desktopMime, nasId);
  co_return action;
}

QCoro::Task<OpenAction> OpenDispatcher::openLocalFile(OpenCaller& caller, FileEntry entry, QString path, QString mime,
                                                      std::optional<QString> nasId, std::optional<DesktopApp> picked) {
  const QString url = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
  if (!isLaunchBlocked(url)) {
    // canResolve asks about the default application, which does not matter once the user has
    // picked one.
    bool proceed = picked.has_value();
    if (!proceed) proceed = co_await scope_(deps_.opener->canResolve(mime));
    if (proceed) {
      const bool started = co_await scope_(start(url, mime, picked));
      if (started) co_return OpenAction::openExternally;
    }
  }
  if (!caller.mounted()) co_return OpenAction::cancelled;
  const OpenAction action = co_await desktopSheet(caller, entry, nasId, text(open_texts::kSaveWhenReachable));
  co_return action;
}

QCoro::Task<OpenAction> OpenDispatcher::openPdf(OpenCaller& caller, FileEntry entry, QString mime,
                                                std::optional<QString> nasId, std::optional<DesktopApp> picked) {
  // Checked before the download, so that no file is fetched when nothing could open it.
  if (!picked) {
    const bool resolves = co_await scope_(deps_.opener->canResolve(mime));
    if (!resolves) {
      if (!caller.mounted()) co_return OpenAction::cancelled;
      const OpenAction action = co_await desktopSheet(caller, entry, nasId, text(open_texts::kSaveInstead));
      co_return action;
    }
  }
  if (!caller.mounted()) co_return OpenAction::cancelled;
  QString path;
  // co_await is not allowed inside a catch handler, so the handlers only note which text to show
  // and the sheet is awaited after the try. Null means the fetch succeeded. Other exceptions leave
  // this method for its caller.
  const char* sheet = nullptr;
  try {
    path = co_await fetchWithProgress(caller, entry, nasId);
  } catch (const OpenCancelled&) {
    co_return OpenAction::cancelled;
  } catch (const OpenTooLargeException&) {
    sheet = open_texts::kTooLarge;
  } catch (const NotAPdfException&) {
    sheet = open_texts::kNotAPdf;
  }
  if (sheet) {
    if (!caller.mounted()) co_return OpenAction::cancelled;
    const OpenAction action = co_await desktopSheet(caller, entry, nasId, text(sheet));
    co_return action;
  }
  const bool started = co_await scope_(start(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), mime, picked));
  if (started) co_return OpenAction::openExternally;
  if (!caller.mounted()) co_return OpenAction::cancelled;
  const OpenAction action = co_await desktopSheet(caller, entry, nasId, text(open_texts::kSaveInstead));
  co_return action;
}

// Fetches the file into the cache while the page shows a dialog, and returns the path. The dialog
// is closed on success and on failure before the failure is thrown on. The button's callback and
// the fetch each hold a copy of cancel, so cancelling relies on the copies sharing one state.
QCoro::Task<QString> OpenDispatcher::fetchWithProgress(OpenCaller& caller, FileEntry entry,
                                                       std::optional<QString> nasId) {
  OpenCacheCancel cancel;
  std::shared_ptr<OpenProgress> dialog =
      caller.showProgress(entry.name, text(open_texts::kDownloading), [cancel]() mutable { cancel.cancel(); });
  // The dialog may go with its page; it is reached through a weak reference only.
  std::weak_ptr<OpenProgress> weak = dialog;
  // Leaves the page as the dialog's owner; once the page lets go, weak.lock() gives null and
  // progress is dropped.
  dialog.reset();
  OpenCacheService::ProgressListener listener = [weak](qint64 received, qint64 total) {
    if (auto shown = weak.lock()) {
      // A total below 1 is unknown and would divide by zero, so it gives the spinner. 1000 of 2000
      // gives 0.5.
      shown->setFraction(total < 1 ? std::nullopt : std::optional<double>(double(received) / double(total)));
    }
  };
  std::exception_ptr failure;
  QString path;
  try {
    path = co_await scope_(deps_.fetchToCache(entry, cancel, nasId, listener));
  } catch (const OwnerGone&) {
    // Goes straight out, past the closing step below and its use of caller.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // The mounted and active tests keep a dialog that is already dismissed from being closed a
  // second time.
  if (auto shown = weak.lock(); shown && caller.mounted() && shown->isActive()) shown->close();
  if (failure) std::rethrow_exception(failure);
  co_return path;
}

QCoro::Task<OpenAction> OpenDispatcher::openStreamed(OpenCaller& caller, FileEntry entry, QString mime,
                                                     std::optional<QString> nasId, std::optional<DesktopApp> picked) {
  bool proceed = picked.has_value();
  if (!proceed) proceed = co_await scope_(deps_.opener->canResolve(mime));
  if (proceed) {
    if (!picked) {
      // Only the default application is asked. On yes the browser is used at once, with no sheet,
      // and a browser that does not open throws out of here.
      const bool ignores = co_await scope_(deps_.opener->ignoresWebLinks(mime));
      if (ignores) {
        co_await openInBrowser(entry, nasId);
        co_return OpenAction::openInBrowser;
      }
    }
    const QString link = co_await scope_(deps_.handoff(entry.id, nasId));
    const bool started = co_await scope_(start(link, mime, picked));
    if (started) co_return OpenAction::openExternally;
  }
  if (!caller.mounted()) co_return OpenAction::cancelled;
  // The sheet gets a function that asks for a new link, not the link already handed to the
  // application.
  const OpenAction action =
      co_await desktopSheet(caller, entry, nasId, text(open_texts::kNoAppOpened), freshLink(entry, nasId));
  co_return action;
}

QCoro::Task<OpenAction> OpenDispatcher::openInPickedApp(OpenCaller& caller, FileEntry entry, QString mime,
                                                        std::optional<QString> nasId) {
  const std::optional<QString> local = co_await scope_(deps_.localCopy(entry));
  // A local copy and a PDF both reach the application as a file URL; the rest go by link. The list
  // of applications, the browser row and the branch taken below all hang on this.
  const bool byLink = !local && openKindFor(entry) != OpenKind::pdf;
  const QList<DesktopApp> apps = co_await scope_(deps_.listApps(mime, byLink));
  if (!caller.mounted()) co_return OpenAction::cancelled;
  if (apps.isEmpty()) {
    if (byLink) {
      const OpenAction action =
          co_await desktopSheet(caller, entry, nasId, text(open_texts::kNoAppByLink), freshLink(entry, nasId));
      co_return action;
    }
    const QString message = text(local ? open_texts::kNoAppLocal : open_texts::kNoAppPdf);
    const OpenAction action = co_await desktopSheet(caller, entry, nasId, message);
    co_return action;
  }
  const std::optional<DesktopApp> picked = co_await scope_(caller.chooseApp(apps));
  if (!picked || !caller.mounted()) co_return OpenAction::cancelled;
  if (local) {
    const OpenAction action = co_await openLocalFile(caller, entry, *local, mime, nasId, picked);
    co_return action;
  }
  if (byLink) {
    const OpenAction action = co_await openStreamed(caller, entry, mime, nasId, picked);
    co_return action;
  }
  const OpenAction action = co_await openPdf(caller, entry, mime, nasId, picked);
  co_return action;
}

// browserUrl doubles as the switch for the browser row: empty means not offered. It is called only
// after that row is chosen, so a dismissed sheet costs no link.
QCoro::Task<OpenAction> OpenDispatcher::desktopSheet(OpenCaller& caller, FileEntry entry, std::optional<QString> nasId,
                                                     QString message, BrowserUrl browserUrl) {
  const bool offered = static_cast<bool>(browserUrl);
  const std::optional<OpenAction> action = co_await scope_(caller.showFallbackSheet(offered, message));
  if (!action) co_return OpenAction::cancelled;
  if (*action == OpenAction::openInBrowser && browserUrl) {
    const QString url = co_await scope_(browserUrl());
    co_await launchBrowser(entry, url);
  } else if (*action == OpenAction::saveToDevice && caller.mounted()) {
    co_await scope_(deps_.saveToDevice(entry, nasId));
  }
  co_return *action;
}

QCoro::Task<void> OpenDispatcher::openInBrowser(FileEntry entry, std::optional<QString> nasId) {
  const QString link = co_await scope_(deps_.handoff(entry.id, nasId));
  co_await launchBrowser(entry, link);
}

QCoro::Task<void> OpenDispatcher::launchBrowser(FileEntry entry, QString url) {
  const QString parsed = QUrl(url).toString(QUrl::FullyEncoded);
  const bool opened = co_await scope_(deps_.launchUrl(parsed));
  // A refusal is thrown, not returned, so that openFileWithFeedback and openWithFeedback can turn
  // it into their message.
  if (!opened) throw OpenStateError(browserDidNotOpenText(entry.name).toStdString());
}

QCoro::Task<bool> OpenDispatcher::start(QString url, QString mime, std::optional<DesktopApp> picked) {
  if (!picked) {
    const bool opened = co_await scope_(deps_.opener->open(url, mime));
    co_return opened;
  }
  const bool opened = co_await scope_(deps_.openInApp(*picked, url, mime));
  co_return opened;
}

// Turns a failure into the page's message. OwnerGone has its own handler ahead of the general one;
// otherwise it would count as a failed open and caller would be used.
QCoro::Task<void> OpenDispatcher::openFileWithFeedback(OpenCaller& caller, FileEntry entry,
                                                       std::optional<QString> browseNasId) {
  bool failed = false;
  try {
    if (browseNasId) {
      co_await scope_(deps_.saveToDevice(entry, browseNasId));
    } else {
      co_await open(caller, entry);
    }
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // Is given only a label, so it has to run inside the handler, while there is a current
    // exception.
    rethrowIfProgrammingError(QStringLiteral("open"));
    failed = true;
  }
  if (failed && caller.mounted()) caller.showOpenFailed(openFailedText(entry.name));
}

QCoro::Task<void> OpenDispatcher::openWithFeedback(OpenCaller& caller, FileEntry entry,
                                                   std::optional<QString> browseNasId) {
  bool failed = false;
  try {
    co_await openWith(caller, entry, browseNasId);
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    rethrowIfProgrammingError(QStringLiteral("open"));
    failed = true;
  }
  if (failed && caller.mounted()) caller.showOpenFailed(openFailedText(entry.name));
}

// Leaves the viewer whatever openDirect returned, cancelled included. An exception skips the
// leave, so the viewer stays to deal with it.
QCoro::Task<void> OpenDispatcher::openOnComputerAndLeave(OpenCaller& caller, FileEntry entry) {
  const std::optional<QString> nasId =
      deps_.scope ? scopedNasId(deps_.scope->scope(), entry.id) : std::optional<QString>();
  co_await openDirect(caller, entry, nasId);
  if (caller.mounted()) caller.leaveViewer();
}

// Public, so it repeats the tests open() has already made. The system is asked last, after the
// cheap answers. A video with no desktop type gives false, and openDirect then shows its sheet.
QCoro::Task<bool> OpenDispatcher::playsHere(FileEntry entry) {
  const OpenKind kind = openKindFor(entry);
  if (entry.encrypted() || (kind != OpenKind::video && kind != OpenKind::audio)) co_return false;
  if (!deps_.opensInInstalledApp || !deps_.opensInInstalledApp()) co_return false;
  const std::optional<QString> mime = desktopMimeFor(entry);
  if (!mime) co_return false;
  const bool self = co_await scope_(deps_.opener->defaultIsThisApp(*mime));
  co_return self;
}

// Captures copies, not this or the entry, so the function stays usable after the caller's entry is
// gone. Each call asks for another link.
OpenDispatcher::BrowserUrl OpenDispatcher::freshLink(const FileEntry& entry, const std::optional<QString>& nasId) {
  return [handoff = deps_.handoff, id = entry.id, nasId] { return handoff(id, nasId); };
}

}  // namespace lk
