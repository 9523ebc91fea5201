/*
 * Runs the dispatcher against World, one fake that plays the page, the external opener and the
 * dependencies at once. World answers from its fields and writes the calls that matter into a
 * single log, so a test sets fields, runs one coroutine to its end and compares the result and the
 * log. Because the log is shared, it checks the order across page, opener and dependencies too.
 * World has to be created before the dispatcher and outlive it, as the dependencies point back
 * into it.
 */
#include "features/open/dispatch/open_dispatcher.h"

#include <gtest/gtest.h>

#include "features/open/cache/open_cache_errors.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Fields not set here keep their defaults, among them storageKind, which encrypted() below
// changes. The size matters only for the progress figures of a fetch.
FileEntry file(const QString& id, const QString& name, const QString& mime, qint64 size = 1000) {
  FileEntry e;
  e.id = id;
  e.name = name;
  e.mimeType = mime;
  e.sizeBytes = size;
  return e;
}

// Records every call; answers from its fields.
struct World : OpenCaller, ExternalOpener {
  // The default application.
  bool resolves = true;
  // What the default application answers to a launch; false sends the dispatcher on to its
  // fallback.
  bool accepts = true;
  bool refusesWebLinks = false;
  QList<DesktopApp> apps;
  bool pickedAppAccepts = true;
  std::optional<QString> localCopy;
  // On by default, so the cases take the desktop route unless they turn it off.
  bool installed = true;
  bool browserOpens = true;
  QList<FileEntry> listing;
  // Fetch into the cache: the failure to throw, else a path.
  std::exception_ptr fetchFailure;
  // The caller's page.
  bool isMounted = true;
  std::optional<OpenAction> sheetAnswer;  // none: dismissed
  std::optional<int> chooserPick;         // none: dismissed
  // Cancels while the dialog is being shown, before the fetch starts.
  bool cancelInDialog = false;
  bool unmountOnOpen = false;

  // Compared as a whole in the table, so an extra, missing or misplaced call fails the case.
  QStringList log;
  ViewerScopeController scope;

  QCoro::Task<bool> open(QString url, QString mime) override {
    log << "open " + url + " " + mime;
    // The page goes while the dispatcher waits for the launch, so its next mounted() test already
    // sees false.
    if (unmountOnOpen) isMounted = false;
    co_return accepts;
  }
  // The questions put to the opener are not logged, so expected logs list only what a user or the
  // NAS would notice.
  QCoro::Task<bool> canResolve(QString) override { co_return resolves; }
  QCoro::Task<bool> ignoresWebLinks(QString) override { co_return refusesWebLinks; }
  // The default application is this program.
  bool defaultIsThis = false;
  QCoro::Task<bool> defaultIsThisApp(QString) override { co_return defaultIsThis; }

  bool mounted() const override { return isMounted; }
  QCoro::Task<std::optional<OpenAction>> showFallbackSheet(bool browser, QString message) override {
    log << QStringLiteral("sheet%1 %2").arg(browser ? "+browser" : "", message);
    co_return sheetAnswer;
  }
  QCoro::Task<std::optional<DesktopApp>> chooseApp(QList<DesktopApp> offered) override {
    QStringList names;
    for (const DesktopApp& a : offered) names << a.name;
    log << "chooser " + names.join(',');
    if (!chooserPick) co_return std::nullopt;
    // chooserPick is an index into the offered list and has to be within it; QList::at asserts on
    // a bad one in debug builds.
    co_return offered.at(*chooserPick);
  }
  // Keeps a plain pointer to World. World owns the dialog, so the pointer holds for as long as
  // World does.
  struct Dialog : OpenProgress {
    World* world;
    bool active = true;
    explicit Dialog(World* w) : world(w) {}
    void setFraction(std::optional<double> f) override {
      // 0.5 is logged as "progress 0.5" and 1.0 as "progress 1".
      world->log << (f ? QStringLiteral("progress %1").arg(*f) : QStringLiteral("spinner"));
    }
    bool isActive() const override { return active; }
    void close() override {
      active = false;
      world->log << "dialog closed";
    }
  };
  // Stands for the page's hold on the dialog. The dispatcher keeps only a weak reference, so
  // without this one the dialog would die at once and neither progress nor closing would be
  // logged.
  std::shared_ptr<Dialog> dialog;
  std::shared_ptr<OpenProgress> showProgress(QString title, QString message, std::function<void()> cancel) override {
    log << "dialog " + title + ": " + message;
    dialog = std::make_shared<Dialog>(this);
    if (cancelInDialog) cancel();
    return dialog;
  }
  // The kind is logged as its number, so "push 0 2" is kind 0 for file id 2.
  void pushViewer(OpenKind kind, QString id) override { log << QStringLiteral("push %1 %2").arg(int(kind)).arg(id); }
  void showOpenFailed(QString text) override { log << "snack " + text; }
  void leaveViewer() override { log << "leave"; }

  // Numbers the links, so a log shows whether a link was used again or asked for anew: t1, then
  // t2.
  int handoffs = 0;
  // The helper coroutines are static and take their arguments by value, so each frame owns what it
  // needs. The lambdas in deps() stay plain functions that log and then return a task, and no
  // coroutine depends on a lambda's captures.
  static QCoro::Task<QString> link(int n, QString id) {
    co_return QStringLiteral("http://127.0.0.1:4100/h/t%1/%2").arg(n).arg(id);
  }
  static QCoro::Task<void> done() { co_return; }
  // Cancelling is looked at first, then the failure, and only then is progress reported. A size of
  // 2000 reports 1000 and 2000 of 2000, which gives 0.5 and 1.
  static QCoro::Task<QString> fetched(std::exception_ptr failure, OpenCacheCancel cancel,
                                      OpenCacheService::ProgressListener listener, qint64 size) {
    if (cancel.isCancelled()) throw OpenCancelled();
    if (failure) std::rethrow_exception(failure);
    listener(size / 2, size);
    listener(size, size);
    co_return QStringLiteral("/cache/doc.pdf");
  }
  template <typename T>
  static QCoro::Task<T> value(T v) {
    co_return v;
  }

  // The lambdas capture this and read the fields when called, so a test can change a field after
  // the dispatcher is built and the next call follows it.
  OpenDispatcherDeps deps() {
    OpenDispatcherDeps d;
    d.opener = this;
    d.listApps = [this](QString mime, bool byLink) {
      // Shows the byLink choice: "list video/mp4 by link" for a link, "list video/mp4" for a file
      // URL.
      log << QStringLiteral("list %1%2").arg(mime, byLink ? " by link" : "");
      return value(apps);
    };
    d.openInApp = [this](DesktopApp app, QString url, QString mime) {
      log << "open in " + app.name + " " + url + " " + mime;
      return value(pickedAppAccepts);
    };
    d.handoff = [this](QString id, std::optional<QString> nasId) {
      // "active" stands for no NAS given.
      log << "handoff " + id + " " + nasId.value_or("active");
      return link(++handoffs, id);
    };
    d.listing = [this] { return listing; };
    d.scope = &scope;
    d.saveToDevice = [this](FileEntry entry, std::optional<QString> nasId) {
      log << "save " + entry.name + " " + nasId.value_or("active");
      return done();
    };
    d.opensInInstalledApp = [this] { return installed; };
    d.fetchToCache = [this](FileEntry entry, OpenCacheCancel cancel, std::optional<QString>,
                            OpenCacheService::ProgressListener listener) {
      log << "fetch " + entry.name;
      return fetched(fetchFailure, cancel, listener, entry.sizeBytes);
    };
    d.launchUrl = [this](QString url) {
      log << "browser " + url;
      return value(browserOpens);
    };
    // Not logged; its effect shows in the file URL or in the text of the sheet.
    d.localCopy = [this](FileEntry) { return value(localCopy); };
    return d;
  }
};

enum class Call { open, openWith, openDirect };

// One row of the table. The last two fields have defaults, so a row that calls open() ends with
// its log. nasId is passed on only by the other calls, as open() takes none.
struct Case {
  const char* name;
  FileEntry entry;
  // Runs on a new World before the dispatcher is made.
  std::function<void(World&)> arrange;
  OpenAction action;
  QStringList log;
  Call call = Call::open;
  std::optional<QString> nasId = std::nullopt;
};

const QString kSave = QString::fromLatin1(open_texts::kSaveInstead);
const QString kReachable = QString::fromLatin1(open_texts::kSaveWhenReachable);
const QString kNoAppOpened = QString::fromLatin1(open_texts::kNoAppOpened);

// A video on purpose: the kind alone would send it to a player or a link, so a plain save shows
// that encryption is tested first.
FileEntry encrypted() {
  FileEntry e = file("e1", "secret.mp4", "video/mp4");
  e.storageKind = QStringLiteral("e2ee");
  return e;
}

// Offered as Viewer, Player, so chooserPick 1 takes the Player.
const DesktopApp kViewer{"viewer.desktop", "Viewer", true};
const DesktopApp kPlayer{"player.desktop", "Player", false};

// Each row follows one route to its end, and the log also proves what did not happen: a row
// without "handoff" made no link, and one without "fetch" downloaded nothing.
TEST(OpenDispatcher, OpensEachFileWhereItBelongs) {
  const FileEntry video = file("v1", "clip.mp4", "video/mp4");
  // The size leads to the two progress lines of the successful fetches.
  const FileEntry pdf = file("p1", "doc.pdf", "application/pdf", 2000);
  const auto none = [](World&) {};
  const Case cases[] = {
      {"an encrypted file is saved", encrypted(), none, OpenAction::saveToDevice, {"save secret.mp4 active"}},
      {"an encrypted file is saved by open with",
       encrypted(),
       none,
       OpenAction::saveToDevice,
       {"save secret.mp4 nas-2"},
       Call::openWith,
       QStringLiteral("nas-2")},
      {"a video streams by a hand-off link",
       video,
       none,
       OpenAction::openExternally,
       {"handoff v1 active", "open http://127.0.0.1:4100/h/t1/v1 video/mp4"}},
      {"the installed application is this program: the in-app player",
       video,
       [](World& w) { w.defaultIsThis = true; },
       OpenAction::openInLarkspen,
       {"push " + QString::number(int(OpenKind::video)) + " v1"}},
      {"the installed application is this program, offline: the in-app player too",
       video,
       [](World& w) {
         // playsHere is asked before localCopy, so the offline copy changes nothing and the log
         // equals that of the online row.
         w.defaultIsThis = true;
         w.localCopy = "/offline/clip.mp4";
       },
       OpenAction::openInLarkspen,
       {"push " + QString::number(int(OpenKind::video)) + " v1"}},
      {"a default app refusing web links: the browser",
       video,
       [](World& w) { w.refusesWebLinks = true; },
       OpenAction::openInBrowser,
       {"handoff v1 active", "browser http://127.0.0.1:4100/h/t1/v1"}},
      {"a PDF goes through the cache with a dialog",
       pdf,
       none,
       OpenAction::openExternally,
       {"dialog doc.pdf: Downloading so it can open on this computer", "fetch doc.pdf", "progress 0.5", "progress 1",
        "dialog closed", "open file:///cache/doc.pdf application/pdf"}},
      {"a PDF over the limit, then saved from the sheet",
       pdf,
       [](World& w) {
         // The fetch fails after the dialog is up, so "dialog closed" has to come before the
         // sheet. The answer then makes desktopSheet do the save.
         w.fetchFailure = std::make_exception_ptr(OpenTooLargeException(1));
         w.sheetAnswer = OpenAction::saveToDevice;
       },
       OpenAction::saveToDevice,
       {"dialog doc.pdf: Downloading so it can open on this computer", "fetch doc.pdf", "dialog closed",
        "sheet " + QString::fromLatin1(open_texts::kTooLarge), "save doc.pdf active"}},
      {"a body that is not a PDF",
       pdf,
       [](World& w) { w.fetchFailure = std::make_exception_ptr(NotAPdfException()); },
       OpenAction::cancelled,
       {"dialog doc.pdf: Downloading so it can open on this computer", "fetch doc.pdf", "dialog closed",
        "sheet " + QString::fromLatin1(open_texts::kNotAPdf)}},
      {"Cancel in the dialog",
       pdf,
       [](World& w) { w.cancelInDialog = true; },
       OpenAction::cancelled,
       {"dialog doc.pdf: Downloading so it can open on this computer", "fetch doc.pdf", "dialog closed"}},
      {"a PDF with no default app",
       pdf,
       [](World& w) { w.resolves = false; },
       OpenAction::cancelled,
       {"sheet " + kSave}},
      {"video/mp4 named clip: no desktop type",
       file("v2", "clip", "video/mp4"),
       none,
       OpenAction::cancelled,
       {"sheet " + kSave}},
      {"kind none is saved",
       file("n1", "notes.xyz", "application/x-thing"),
       none,
       OpenAction::saveToDevice,
       {"save notes.xyz active"}},
      {"offline: the copy goes out as a file URL",
       video,
       [](World& w) { w.localCopy = "/offline/clip.mp4"; },
       OpenAction::openExternally,
       {"open file:///offline/clip.mp4 video/mp4"}},
      {"a copy the launch guard blocks",
       file("v3", "a:b.mp4", "video/mp4"),
       [](World& w) { w.localCopy = "/offline/a:b.mp4"; },
       OpenAction::cancelled,
       {"sheet " + kReachable}},
      {"an app refusing the link: the sheet's browser row asks a second link",
       video,
       [](World& w) {
         // The application is handed t1 and refuses it. The browser row then asks again and opens
         // t2, which is why the log holds two handoffs.
         w.accepts = false;
         w.sheetAnswer = OpenAction::openInBrowser;
       },
       OpenAction::openInBrowser,
       {"handoff v1 active", "open http://127.0.0.1:4100/h/t1/v1 video/mp4", "sheet+browser " + kNoAppOpened,
        "handoff v1 active", "browser http://127.0.0.1:4100/h/t2/v1"}},
      {"the chooser dismissed",
       video,
       [](World& w) {
         // chooserPick stays unset, so the chooser is dismissed and the log ends there, with no
         // link made.
         w.apps = {kViewer, kPlayer};
       },
       OpenAction::cancelled,
       {"list video/mp4 by link", "chooser Viewer,Player"},
       Call::openWith},
      {"the chooser opens a PDF through the cache",
       pdf,
       [](World& w) {
         // The order matters for the pick: index 1 is the Player, named in the last log line.
         w.apps = {kViewer, kPlayer};
         w.chooserPick = 1;
         w.resolves = false;  // a picked app needs no default
       },
       OpenAction::openExternally,
       {"list application/pdf", "chooser Viewer,Player", "dialog doc.pdf: Downloading so it can open on this computer",
        "fetch doc.pdf", "progress 0.5", "progress 1", "dialog closed",
        "open in Player file:///cache/doc.pdf application/pdf"},
       Call::openWith},
      {"the chooser opens a video by link",
       video,
       [](World& w) {
         // The given NAS has to reach the handoff, hence "nas-2" in the log.
         w.apps = {kPlayer};
         w.chooserPick = 0;
       },
       OpenAction::openExternally,
       {"list video/mp4 by link", "chooser Player", "handoff v1 nas-2",
        "open in Player http://127.0.0.1:4100/h/t1/v1 video/mp4"},
       Call::openWith,
       QStringLiteral("nas-2")},
      {"the chooser opens a copy by file URL",
       video,
       [](World& w) {
         // With a copy the list is asked without "by link", and the application gets the file URL
         // with no handoff at all.
         w.apps = {kPlayer};
         w.chooserPick = 0;
         w.localCopy = "/offline/clip.mp4";
       },
       OpenAction::openExternally,
       {"list video/mp4", "chooser Player", "open in Player file:///offline/clip.mp4 video/mp4"},
       Call::openWith},
      {"no app for a link: the browser row",
       video,
       [](World& w) { w.sheetAnswer = OpenAction::saveToDevice; },
       OpenAction::saveToDevice,
       {"list video/mp4 by link", "sheet+browser " + QString::fromLatin1(open_texts::kNoAppByLink),
        "save clip.mp4 active"},
       Call::openWith},
      {"the page went before the sheet",
       video,
       [](World& w) {
         // A refused launch alone would bring up the sheet. With the page gone as well, the run
         // ends as cancelled and the log stops at the launch.
         w.accepts = false;
         w.unmountOnOpen = true;
       },
       OpenAction::cancelled,
       {"handoff v1 active", "open http://127.0.0.1:4100/h/t1/v1 video/mp4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new World for each row, so the log is empty and the link numbers begin at t1 again.
    World world;
    c.arrange(world);
    OpenDispatcher dispatcher(world.deps());
    QCoro::Task<OpenAction> task = c.call == Call::open       ? dispatcher.open(world, c.entry)
                                   : c.call == Call::openWith ? dispatcher.openWith(world, c.entry, c.nasId)
                                                              : dispatcher.openDirect(world, c.entry, c.nasId);
    const OpenAction action = test::runTask(std::move(task));
    EXPECT_EQ(action, c.action);
    EXPECT_EQ(world.log, c.log);
  }
}

// Desktop opening is on here too, but an image is not among the kinds sent to the computer, so it
// reaches the in-app viewer. The rows cover listingScopeFor: a duplicate id takes the first
// position, 1, a missing entry gives 0, and an empty listing becomes the tapped file alone.
TEST(OpenDispatcher, AnImageOpensInTheViewerWithTheListing) {
  const FileEntry a = file("1", "a.jpg", "image/jpeg"), b = file("2", "b.jpg", "image/jpeg");
  const struct {
    const char* name;
    QList<FileEntry> listing;
    FileEntry tapped;
    int index;
    QStringList ids;
  } cases[] = {
      {"listed", {a, b, b}, b, 1, {"1", "2", "2"}},
      {"not listed", {a}, b, 0, {"1"}},
      {"empty listing", {}, b, 0, {"2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.listing = c.listing;
    OpenDispatcher dispatcher(world.deps());
    EXPECT_EQ(test::runTask(dispatcher.open(world, c.tapped)), OpenAction::openInLarkspen);
    // An assert and not an expect, because the lines below dereference the scope.
    ASSERT_TRUE(world.scope.scope());
    QStringList ids;
    for (const FileEntry& f : world.scope.scope()->files) ids << f.id;
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(world.scope.scope()->index, c.index);
    // route() sets the scope without a NAS.
    EXPECT_FALSE(world.scope.scope()->nasId);
    // The tapped file's id is pushed in each row, even where the listing does not contain it.
    EXPECT_EQ(world.log, QStringList{"push 0 2"});
  }
}

// open() itself does not turn failures into messages; they come out as exceptions.
TEST(OpenDispatcher, FailuresThatReachTheCaller) {
  World world;
  world.refusesWebLinks = true;
  world.browserOpens = false;
  OpenDispatcher dispatcher(world.deps());
  try {
    test::runTask(dispatcher.open(world, file("v1", "clip.mp4", "video/mp4")));
    // Reached only if nothing was thrown. An exception of another type passes the handler below
    // and fails the test as well.
    ADD_FAILURE() << "opened";
  } catch (const OpenStateError& error) {
    EXPECT_STREQ(error.what(), "The browser did not open clip.mp4");
  }
  world.refusesWebLinks = false;
  world.fetchFailure = std::make_exception_ptr(std::runtime_error("content failed"));
  EXPECT_THROW(test::runTask(dispatcher.open(world, file("p1", "doc.pdf", "application/pdf"))), std::runtime_error);
  // The dialog is closed before the stored failure is thrown on, so it does not stay up after a
  // failed download.
  EXPECT_FALSE(world.dialog->isActive());
}

TEST(OpenDispatcher, TheBrowsersFeedbackAndTheViewersHandOver) {
  const FileEntry video = file("v1", "clip.mp4", "video/mp4");
  {
    SCOPED_TRACE("a file of a secondary NAS is saved with that NAS");
    World world;
    OpenDispatcher dispatcher(world.deps());
    // A given NAS leads straight to the save; the video is not offered to a player and no link is
    // made.
    test::runTask(dispatcher.openFileWithFeedback(world, video, QStringLiteral("nas-2")));
    EXPECT_EQ(world.log, QStringList{"save clip.mp4 nas-2"});
  }
  {
    SCOPED_TRACE("a failure becomes Could not open, only while the page lives");
    World world;
    world.fetchFailure = std::make_exception_ptr(std::runtime_error("content failed"));
    OpenDispatcher dispatcher(world.deps());
    test::runTask(dispatcher.openFileWithFeedback(world, file("p1", "doc.pdf", "application/pdf"), std::nullopt));
    // Only the last line is compared, as the dialog and fetch lines come before it.
    EXPECT_EQ(world.log.last(), "snack Could not open doc.pdf");
    world.log.clear();
    // With desktop opening off, openWith tries the default application by link. Its refusal ends
    // in a save on nas-2, with no sheet and no message. The link is still t1, since the PDF before
    // it asked for none.
    world.accepts = false;
    world.installed = false;
    test::runTask(dispatcher.openWithFeedback(world, file("v1", "clip.mp4", "video/mp4"), QStringLiteral("nas-2")));
    EXPECT_EQ(world.log,
              (QStringList{"handoff v1 nas-2", "open http://127.0.0.1:4100/h/t1/v1 video/mp4", "save clip.mp4 nas-2"}));
    world.log.clear();
    // openDirect sees the missing page right after asking for a local copy and returns cancelled
    // before any fetch, so no message appears.
    world.isMounted = false;
    test::runTask(dispatcher.openFileWithFeedback(world, file("p1", "doc.pdf", "application/pdf"), std::nullopt));
    EXPECT_FALSE(world.log.contains("snack Could not open doc.pdf"));
  }
  {
    SCOPED_TRACE("from a viewer: the scope's NAS, then leave");
    World world;
    // The scope holds the video with nas-3, and openOnComputerAndLeave has to take the NAS from
    // there, as it is given none itself.
    world.scope.set({video}, 0, QStringLiteral("nas-3"));
    OpenDispatcher dispatcher(world.deps());
    test::runTask(dispatcher.openOnComputerAndLeave(world, video));
    // "leave" comes last: the viewer goes only after the launch has been answered.
    EXPECT_EQ(world.log, (QStringList{"handoff v1 nas-3", "open http://127.0.0.1:4100/h/t1/v1 video/mp4", "leave"}));
  }
}

}  // namespace
}  // namespace lk
