// The open dispatcher as the graph builds it: the real openers over the desktop-open
// channel (answered by a desktop of fixture applications), the files repository and
// the open cache against the fake NAS, and the window's side of an open answered by a
// scripted host.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QRegularExpression>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/api/token_store.h"
#include "core/channels/method_channel.h"
#include "core/network/connection_manager.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/app_paths.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/qt_fetch.h"
#include "features/files/files_controller.h"
#include "features/open/dispatch/open_dispatcher.h"
#include "features/open/dispatch/open_requests.h"
#include "features/viewer/viewer_error.h"
#include "features/viewer/viewer_scope.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// An application of the fixture desktop: the types it opens, whether it is their
// default, and whether it takes web links (an application for local files does not).
struct FixtureApp {
  QString id;
  QString name;
  QStringList mimes;
  // If several applications are marked as default for one type, the first in the list wins.
  bool isDefault = false;
  bool takesLinks = true;
};

// The host's side of io.larkspen/desktop_open over fixture applications; every call
// that opens something is logged with its URL.
class FixtureDesktop {
public:
  // Takes the host's end of the channel on the test's own messenger, so the graph's calls arrive
  // here. The handler captures this, so the object must stay in place while calls can come. The
  // log is the test's, shared with the browser and the scripted host, which puts all their lines
  // in one order.
  FixtureDesktop(ChannelMessenger& messenger, QStringList& log)
      : host_(QStringLiteral("io.larkspen/desktop_open"), ChannelMessenger::host, &messenger), log_(log) {
    host_.setMethodCallHandler([this](const QString& method, const QVariant& arguments) {
      return answered(answer(method, arguments.toMap()));
    });
  }
  // Read anew on each call, so a test may replace the list after the graph is built.
  QList<FixtureApp> apps;
  // Holds only the URLs that an application accepted; refused ones appear in the log alone.
  QStringList opened;

private:
  // The handler has to return a task, so a finished result is wrapped in one. It is taken by value
  // and so lives in the coroutine's own frame.
  static QCoro::Task<ChannelResult> answered(ChannelResult result) { co_return result; }

  // Returns a pointer into apps, valid until the list is replaced, or null when the type has no
  // default.
  const FixtureApp* byDefault(const QString& mime) const {
    for (const FixtureApp& app : apps)
      if (app.isDefault && app.mimes.contains(mime)) return &app;
    return nullptr;
  }
  // Refuses when there is no application, when it does not open the type, or when it is offered
  // anything but a file: URL and takes no links. Only an accepted URL is recorded, so a caller can
  // fetch the last one.
  bool starts(const FixtureApp* app, const QString& mime, const QString& url) {
    if (!app || !app->mimes.contains(mime)) return false;
    if (!url.startsWith(QLatin1String("file:")) && !app->takesLinks) return false;
    opened << url;
    return true;
  }
  ChannelResult answer(const QString& method, const QVariantMap& args) {
    const QString mime = args.value(QStringLiteral("mime")).toString();
    const QString url = args.value(QStringLiteral("url")).toString();
    const FixtureApp* fallback = byDefault(mime);
    if (method == QLatin1String("defaultApp"))
      return ChannelResult::success(fallback ? QVariant(fallback->name) : QVariant());
    if (method == QLatin1String("defaultAppId"))
      return ChannelResult::success(fallback ? QVariant(fallback->id) : QVariant());
    // With no default application the answer is false: nothing is there to refuse a link.
    if (method == QLatin1String("defaultAppRefusesWebLinks"))
      return ChannelResult::success(fallback != nullptr && !fallback->takesLinks);
    if (method == QLatin1String("listApps")) {
      QVariantList list;
      // Lists the applications in the fixture's order, default or not; putting the default first
      // is left to the receiver.
      for (const FixtureApp& app : apps) {
        if (app.mimes.contains(mime))
          list << QVariantMap{{"id", app.id}, {"name", app.name}, {"isDefault", app.isDefault}};
      }
      return ChannelResult::success(list);
    }
    if (method == QLatin1String("openWithDefault")) {
      const bool ok = starts(fallback, mime, url);
      // All values go in through one arg() call, so percent escapes in the URL are not taken for
      // further place markers.
      log_ << QStringLiteral("default app %1 %2%3").arg(mime, url, ok ? "" : " refused");
      return ChannelResult::success(ok);
    }
    if (method == QLatin1String("openWith")) {
      const QString id = args.value(QStringLiteral("appId")).toString();
      // Stays null for an unknown id, which starts() turns into a refusal.
      const FixtureApp* picked = nullptr;
      for (const FixtureApp& app : apps)
        if (app.id == id) picked = &app;
      const bool ok = starts(picked, mime, url);
      log_ << QStringLiteral("app %1 %2%3").arg(id, url, ok ? "" : " refused");
      return ChannelResult::success(ok);
    }
    // A success with an empty value, unlike the unknown methods below, which answer as not
    // implemented.
    if (method == QLatin1String("deviceModel")) return ChannelResult::success(QVariant());
    return ChannelResult::notImplemented();
  }

  MethodChannel host_;
  QStringList& log_;
};

// A coroutine with its own copy of the answer; the URL opener that calls it is a plain lambda,
// which has no frame that could outlive its captures.
QCoro::Task<bool> browserAnswer(bool opens) { co_return opens; }

const FixtureApp kPlayer{"player.desktop", "Player", {"video/mp4", "video/x-matroska"}, true, true};
// The default for video/mp4, yet it takes only file URLs, so a video offered by link has to go
// another way.
const FixtureApp kLocalPlayer{"local.desktop", "Local Player", {"video/mp4"}, true, false};
// Opens the same type as kPlayer without being its default, so it can be reached only through the
// chooser.
const FixtureApp kOtherPlayer{"other.desktop", "Other Player", {"video/mp4"}, false, true};
const FixtureApp kReader{"reader.desktop", "Reader", {"application/pdf"}, true, true};

// 25 bytes. Its length is given both to the NAS's entry and to the tapped entry, so the two sizes
// agree.
constexpr const char* kPdfBody = "%PDF-1.4 a small document";

// The scripted host: how it answers the sheet and the chooser, and whether it presses
// Cancel in the download dialog.
struct HostScript {
  QString sheet;            // "openInBrowser", "saveToDevice", "" (dismissed)
  std::optional<int> pick;  // none: the chooser is dismissed
  bool cancelDownload = false;
};

class AppGraphOpenTest : public ::testing::Test {
protected:
  // Called by the test and not by the constructor, because each row chooses whether it is online.
  // The callbacks capture this and read the script, the offline copies and the browser's answer
  // when they are called, so a test may still set those after build().
  void build(bool online) {
    fk::installFileApiRoutes(nas_);
    AppGraph::Overrides overrides;
    overrides.timers = timers_;
    overrides.messenger = &messenger_;
    overrides.secureStorage = std::make_shared<MemorySecureStorage>();
    overrides.paths = std::make_shared<FixedAppPaths>(dir_.path());
    overrides.urlOpener = [this](QUrl url) {
      log_ << "browser " + url.toString(QUrl::FullyEncoded);
      return browserAnswer(browserOpens_);
    };
    overrides.seams.saveToDevice = [this](const FileEntry& entry, std::optional<QString> nasId) {
      log_ << "save " + entry.name + " " + nasId.value_or(QStringLiteral("active"));
    };
    // No entry in the map means no kept copy; otherwise the path that offlineCopy() wrote is
    // returned.
    overrides.seams.offlineCopyPath = [this](const FileEntry& entry) -> std::optional<QString> {
      const auto copy = offlineCopies_.constFind(entry.id);
      return copy == offlineCopies_.constEnd() ? std::nullopt : std::optional<QString>(*copy);
    };
    graph_ = std::make_unique<AppGraph>(std::move(overrides));
    desktop_ = std::make_unique<FixtureDesktop>(messenger_, log_);
    connectHost();
    // Offline means that no connection was ever configured: the graph has no tokens and no
    // profile, though the fake NAS itself is running.
    if (!online) return;
    const auto owner = nas_.addUser("owner@example.test", "Owner", "owner");
    const auto pair = nas_.signIn(owner.id);
    // The tokens go in under the NAS's own device id, which the profile below repeats, and before
    // the connection is made.
    run(graph_->nasTokenStore()->save(QString::fromStdString(nas_.deviceId()), QString::fromStdString(pair.accessToken),
                                      QString::fromStdString(pair.refreshToken)));
    ConnectionProfile profile;
    profile.deviceId = QString::fromStdString(nas_.deviceId());
    profile.lan.ips = {QString::fromStdString(nas_.server().host())};
    profile.lan.port = nas_.port();
    run(graph_->connectionManager().configure(profile));
  }
  // The desktop goes first because its handler serves the graph's calls. The drain comes last but
  // still inside the body, while the members that the callbacks reach through this exist.
  ~AppGraphOpenTest() override {
    desktop_.reset();
    graph_.reset();
    test::drainEvents();
  }

  // Plays the window. The sender is also the context object, so the connections end with it. Each
  // answer is given from inside the signal, in the same thread, and carries the id it was asked
  // with, so a question is settled before the emit returns.
  void connectHost() {
    OpenRequests* requests = &graph_->open().openRequests();
    QObject::connect(requests, &OpenRequests::fallbackSheetRequested, requests,
                     [this, requests](int id, bool browser, const QString&, const QString& message) {
                       log_ << QStringLiteral("sheet%1 %2").arg(browser ? "+browser" : "", message);
                       requests->answerFallbackSheet(id, script_.sheet);
                     });
    QObject::connect(requests, &OpenRequests::chooserRequested, requests,
                     [this, requests](int id, const QString&, const QVariantList& options) {
                       // Each option is logged as title/icon, in the order offered, so the log
                       // shows both the sorting and which row is marked as default.
                       QStringList rows;
                       for (const QVariant& option : options) {
                         const QVariantMap row = option.toMap();
                         rows << row.value("title").toString() + "/" + row.value("icon").toString();
                       }
                       log_ << "chooser " + rows.join(',');
                       // The pick is a row's index counted from 0; an empty value dismisses the
                       // chooser.
                       requests->answerChooser(id, script_.pick ? QVariant(*script_.pick) : QVariant());
                     });
    QObject::connect(requests, &OpenRequests::progressShown, requests,
                     [this, requests](int id, const QString& title, const QString&) {
                       log_ << "dialog " + title;
                       // Cancels while the dialog is only just being shown, so the download may be
                       // stopped before or after its request has gone out.
                       if (script_.cancelDownload) requests->cancelProgress(id);
                     });
    QObject::connect(requests, &OpenRequests::progressClosed, requests, [this](int) { log_ << "dialog closed"; });
  }

  template <typename T>
  T run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), *timers_, 300);
  }

  // The log with the NAS's address and the hand-off tokens as placeholders.
  QStringList log() const {
    // Works on copies, so log_ keeps the real URLs. The order matters: the folder becomes <dir>
    // before the cache pattern looks for it. A kept copy ends as <dir>/clip.mp4, while a path with
    // open-cache/ in it shrinks to <cached>.
    QStringList out;
    const QString base = QString::fromStdString(nas_.baseUrl());
    // Stops at a space or an ampersand, so a " refused" after the link survives the replacement.
    static const QRegularExpression token(QStringLiteral("handoff=[^ &]+"));
    for (QString line : log_) {
      line.replace(base, QStringLiteral("<nas>"));
      line.replace(token, QStringLiteral("handoff=<t>"));
      line.replace(QUrl::fromLocalFile(dir_.path()).toString(QUrl::FullyEncoded), QStringLiteral("<dir>"));
      static const QRegularExpression cached(QStringLiteral("<dir>/\\S*open-cache/\\S+"));
      line.replace(cached, QStringLiteral("<cached>"));
      out << line;
    }
    return out;
  }

public:
  // These three are public because the rows' arrange functions are not members of the fixture.
  // This one needs build() to have run, since the desktop does not exist before it.
  void desktopApps(QList<FixtureApp> list) { desktop_->apps = std::move(list); }
  HostScript& script() { return script_; }
  // A copy kept on this device, named name.
  void offlineCopy(const char* id, const char* name) {
    const QString path = dir_.file(QString::fromLatin1(name));
    // The bytes are never compared; the file only has to exist. If it cannot be opened, the ASSERT
    // returns before the copy is registered.
    QFile copy(path);
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write("frames");
    offlineCopies_.insert(QString::fromLatin1(id), path);
  }

protected:
  // Both counts start at the last clearRequests(), so they cover the open under test and not the
  // connection's own traffic.
  int handoffPosts() { return nas_.server().requestCount("POST", fk::kHandoffRoute); }
  int contentGets(const std::string& id) { return nas_.server().requestCount("GET", fk::contentPathOf(id)); }

  test::TempDir dir_;
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  ChannelMessenger messenger_;
  // Declared before the graph, as the messenger and timers are, so it is destroyed after it.
  fk::FakeNas nas_;
  std::unique_ptr<AppGraph> graph_;
  std::unique_ptr<FixtureDesktop> desktop_;
  QStringList log_;
  HostScript script_;
  bool browserOpens_ = true;
  QHash<QString, QString> offlineCopies_;
};

// The size is what the app believes and need not match the NAS. The too-large row uses this: it
// gives 600000000 for p1, whose body has 25 bytes, and expects no content request.
FileEntry file(const char* id, const char* name, const char* mime, qint64 size = 25) {
  FileEntry e;
  e.id = QString::fromLatin1(id);
  e.name = QString::fromLatin1(name);
  e.mimeType = QString::fromLatin1(mime);
  e.sizeBytes = size;
  e.version = 1;
  return e;
}

enum class Call { open, openWith, openFileWithFeedback };

struct Row {
  const char* why;
  FileEntry entry;
  // Runs after build() and after the NAS has its files, but before the requests are cleared.
  std::function<void(AppGraphOpenTest&)> arrange;
  // The answer; none for openFileWithFeedback, which answers nothing.
  std::optional<OpenAction> action;
  // Compared whole and in order, so an extra dialog, sheet or launch fails the row as surely as a
  // missing one.
  QStringList log;
  Call call = Call::open;
  bool online = true;
  std::optional<QString> browseNasId = std::nullopt;
  // Requests the NAS saw: hand-off POSTs and content GETs of the entry.
  int handoffs = 0;
  // None: not looked at (a cancelled download may or may not have reached the NAS).
  std::optional<int> contentGets = 0;
  // The snack bar left on screen.
  QString notice = QString();
  // The last URL an application got serves the file without credentials.
  bool fetchOpened = false;
  // The open cache holds no file afterwards.
  bool nothingCached = false;
};

}  // namespace

// One dispatcher, one table: every row is a fresh graph and NAS.
class AppGraphOpenTable : public AppGraphOpenTest, public ::testing::WithParamInterface<int> {};

namespace {

const QString kSaveInstead = QString::fromLatin1(open_texts::kSaveInstead);
const QString kReachable = QString::fromLatin1(open_texts::kSaveWhenReachable);
// The second v1 is the id of the entry that video() makes, so this link fits only rows that open
// that entry.
const QString kLink = QStringLiteral("<nas>/api/v1/files/v1/content?handoff=<t>");

// Apart from its storage kind this is an ordinary mp4 that the row's player would open, so the
// save can only come from the encryption.
FileEntry encryptedVideo() {
  FileEntry e = file("e1", "secret.mp4", "video/mp4");
  e.storageKind = QStringLiteral("e2ee");
  return e;
}

FileEntry pdf() { return file("p1", "doc.pdf", "application/pdf", qint64(qstrlen(kPdfBody))); }
FileEntry video() { return file("v1", "clip.mp4", "video/mp4"); }

// Captures the list by value, because the argument is gone by the time the row is run.
std::function<void(AppGraphOpenTest&)> apps(QList<FixtureApp> list) {
  return [list](AppGraphOpenTest& t) { t.desktopApps(list); };
}

// Built afresh on each call. The suite takes its range from the size and each test picks its row
// by index, so a new row needs no registration, but inserting one shifts the numbers in the names
// of the tests after it.
std::vector<Row> rows() {
  return {
      {.why = "an encrypted file is saved, with no sheet",
       .entry = encryptedVideo(),
       .arrange = apps({kPlayer}),
       .action = OpenAction::saveToDevice,
       .log = {"save secret.mp4 active"}},
      {.why = "a video goes to its default app by a hand-off link",
       .entry = video(),
       .arrange = apps({kPlayer}),
       .action = OpenAction::openExternally,
       .log = {"default app video/mp4 " + kLink},
       .handoffs = 1,
       .fetchOpened = true},
      {.why = "a default app refusing web links: the browser gets the link",
       .entry = video(),
       .arrange = apps({kLocalPlayer}),
       .action = OpenAction::openInBrowser,
       .log = {"browser " + kLink},
       .handoffs = 1},
      {.why = "a PDF downloads with the dialog and goes as a file",
       .entry = pdf(),
       .arrange = apps({kReader}),
       .action = OpenAction::openExternally,
       .log = {"dialog doc.pdf", "dialog closed", "default app application/pdf <cached>"},
       .contentGets = 1},
      {.why = "a PDF over 512 MB: the too-large sheet, no request",
       .entry = file("p1", "doc.pdf", "application/pdf", 600000000),
       .arrange = apps({kReader}),
       .action = OpenAction::cancelled,
       .log = {"dialog doc.pdf", "dialog closed", "sheet " + QString::fromLatin1(open_texts::kTooLarge)}},
      {.why = "a body that is not a PDF: the not-a-PDF sheet, nothing kept",
       .entry = file("p2", "fake.pdf", "application/pdf", 19),
       .arrange = apps({kReader}),
       .action = OpenAction::cancelled,
       .log = {"dialog fake.pdf", "dialog closed", "sheet " + QString::fromLatin1(open_texts::kNotAPdf)},
       .contentGets = 1,
       .nothingCached = true},
      {.why = "Cancel in the dialog: cancelled, no sheet",
       .entry = pdf(),
       .arrange =
           [](AppGraphOpenTest& t) {
             t.desktopApps({kReader});
             // Has to be set before the open starts, as the scripted host presses Cancel as soon
             // as the dialog is shown.
             t.script().cancelDownload = true;
           },
       .action = OpenAction::cancelled,
       .log = {"dialog doc.pdf", "dialog closed"},
       .contentGets = std::nullopt},
      {.why = "video/mp4 named without an extension: save instead",
       .entry = file("v2", "clip", "video/mp4"),
       .arrange = apps({kPlayer}),
       .action = OpenAction::cancelled,
       .log = {"sheet " + kSaveInstead}},
      {.why = "kind none is saved",
       .entry = file("d1", "notes.xyz", "application/octet-stream"),
       .arrange = apps({kPlayer}),
       .action = OpenAction::saveToDevice,
       .log = {"save notes.xyz active"}},
      {.why = "offline: the kept copy goes out as its file URL",
       .entry = video(),
       .arrange =
           [](AppGraphOpenTest& t) {
             t.desktopApps({kPlayer});
             // The id is what the graph looks the copy up by; the name only names the file on disk
             // and so the URL in the log.
             t.offlineCopy("v1", "clip.mp4");
           },
       .action = OpenAction::openExternally,
       .log = {"default app video/mp4 <dir>/clip.mp4"},
       .online = false},
      {.why = "offline without a copy: Could not open",
       .entry = video(),
       .arrange = apps({kPlayer}),
       .log = {},
       .call = Call::openFileWithFeedback,
       .online = false,
       .notice = "Could not open clip.mp4"},
      {.why = "offline, a copy the launch guard blocks: the reachable sheet, no browser row",
       .entry = file("v1", "a:b.mp4", "video/mp4"),
       .arrange =
           [](AppGraphOpenTest& t) {
             t.desktopApps({kPlayer});
             // Same player and kept copy as in the row that opens offline; only the colon in the
             // name differs, so the name is what blocks the launch. The log says sheet and not
             // sheet+browser, as there is no NAS to make a link.
             t.offlineCopy("v1", "a:b.mp4");
           },
       .action = OpenAction::cancelled,
       .log = {"sheet " + kReachable},
       .online = false},
      {.why = "the chooser dismissed: cancelled",
       .entry = video(),
       .arrange = apps({kOtherPlayer, kPlayer}),
       .action = OpenAction::cancelled,
       .log = {"chooser Player/check_circle,Other Player/open_in_new"},
       .call = Call::openWith},
      {.why = "the chooser's pick opens a video by link",
       .entry = video(),
       .arrange =
           [](AppGraphOpenTest& t) {
             t.desktopApps({kOtherPlayer, kPlayer});
             // The fixture lists Other Player first, but the chooser puts the default on top: row
             // 0 is Player and row 1 is Other Player, whose id then appears in the log.
             t.script().pick = 1;
           },
       .action = OpenAction::openExternally,
       .log = {"chooser Player/check_circle,Other Player/open_in_new", "app other.desktop " + kLink},
       .call = Call::openWith,
       .handoffs = 1},
      {.why = "the chooser's pick opens a PDF through the cache",
       .entry = pdf(),
       .arrange =
           [](AppGraphOpenTest& t) {
             t.desktopApps({kReader});
             // Reader is the only application for PDFs, so row 0 picks it. The dialog comes after
             // the choice, not before it.
             t.script().pick = 0;
           },
       .action = OpenAction::openExternally,
       .log = {"chooser Reader/check_circle", "dialog doc.pdf", "dialog closed", "app reader.desktop <cached>"},
       .call = Call::openWith,
       .contentGets = 1},
      {.why = "the chooser's pick opens a kept copy by its file URL",
       .entry = video(),
       .arrange =
           [](AppGraphOpenTest& t) {
             t.desktopApps({kPlayer});
             t.offlineCopy("v1", "clip.mp4");
             // With no connection the chooser still has a row, because the applications come from
             // the desktop and not from the NAS.
             t.script().pick = 0;
           },
       .action = OpenAction::openExternally,
       .log = {"chooser Player/check_circle", "app player.desktop <dir>/clip.mp4"},
       .call = Call::openWith,
       .online = false},
      {.why = "an app refusing the link: the sheet's browser row asks for a second link",
       .entry = video(),
       .arrange =
           [](AppGraphOpenTest& t) {
             // The refusal shows only when the chosen application is tried: the first link is
             // refused, the sheet offers the browser, and the answer asks for another, 2 hand-offs
             // in all. When the same player is opened as the default, it is not tried at all and
             // one hand-off is enough.
             t.desktopApps({kLocalPlayer});
             t.script().pick = 0;
             t.script().sheet = QStringLiteral("openInBrowser");
           },
       .action = OpenAction::openInBrowser,
       .log = {"chooser Local Player/check_circle", "app local.desktop " + kLink + " refused",
               "sheet+browser " + QString::fromLatin1(open_texts::kNoAppOpened), "browser " + kLink},
       .call = Call::openWith,
       .handoffs = 2},
      {.why = "browsing a secondary NAS: saved with that NAS's id",
       .entry = video(),
       .arrange = apps({kPlayer}),
       .log = {"save clip.mp4 nas-2"},
       .call = Call::openFileWithFeedback,
       .browseNasId = QStringLiteral("nas-2")},
  };
}

}  // namespace

TEST_P(AppGraphOpenTable, OpensTheFileWhereItBelongs) {
  // Copied out, since the vector that rows() returns is gone after this statement.
  const Row row = rows().at(GetParam());
  SCOPED_TRACE(row.why);
  build(row.online);
  // All three files are put for every row, online or not. Entries such as e1, v2 and d1 are
  // missing on purpose, as their rows must finish without asking for content.
  fk::putEntry(nas_, {.id = "v1", .name = "clip.mp4", .parentId = fk::kDefaultRootId, .mimeType = "video/mp4"},
               std::string("frame 1, frame 2"));
  fk::putEntry(nas_,
               {.id = "p1",
                .name = "doc.pdf",
                .parentId = fk::kDefaultRootId,
                .sizeBytes = int64_t(qstrlen(kPdfBody)),
                .mimeType = "application/pdf"},
               std::string(kPdfBody));
  // The type and the size of 19 bytes both agree with the entry being opened, so only the body's
  // first bytes can show that it is not a PDF.
  fk::putEntry(
      nas_,
      {.id = "p2", .name = "fake.pdf", .parentId = fk::kDefaultRootId, .sizeBytes = 19, .mimeType = "application/pdf"},
      std::string("<html>not it</html>"));
  row.arrange(*this);
  // Drops what signing in and connecting sent, so the counts below belong to this open.
  nas_.server().clearRequests();

  OpenDispatcher& dispatcher = graph_->open().openDispatcher();
  OpenRequests& requests = graph_->open().openRequests();
  // Stays empty for openFileWithFeedback, which matches the rows that give no action.
  std::optional<OpenAction> action;
  switch (row.call) {
    case Call::open:
      action = run(dispatcher.open(requests, row.entry));
      break;
    case Call::openWith:
      action = run(dispatcher.openWith(requests, row.entry));
      break;
    case Call::openFileWithFeedback:
      run(dispatcher.openFileWithFeedback(requests, row.entry, row.browseNasId));
      break;
  }
  EXPECT_EQ(action, row.action);
  EXPECT_EQ(log(), row.log);
  EXPECT_EQ(handoffPosts(), row.handoffs);
  if (row.contentGets) {
    EXPECT_EQ(contentGets(row.entry.id.toStdString()), *row.contentGets);
  }
  EXPECT_EQ(graph_->notices().message(), row.notice);
  if (row.nothingCached) {
    // Searches the whole folder because a cache may lie below a user's own folder. Only files
    // count, so empty cache folders may remain.
    QDirIterator files(dir_.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      EXPECT_FALSE(path.contains(QLatin1String("open-cache"))) << path.toStdString();
    }
  }
  if (row.fetchOpened) {
    ASSERT_FALSE(desktop_->opened.isEmpty());
    QNetworkAccessManager plain;
    // Takes the URL the application really received, as log() replaces its token. A fresh network
    // manager has no sign-in, so the link alone must be enough. This comes after the content count
    // above, since the fetch makes a request of its own.
    const auto fetched = fk::test::fetch(plain, desktop_->opened.last().toStdString());
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.text(), "frame 1, frame 2");
  }
}

// A tapped image: the files screen's seam reaches the dispatcher, which sets the scope
// to the listing at the image's place (0 when it is not listed) and asks for its viewer.
TEST_F(AppGraphOpenTest, AnImageFromTheBrowserOpensInTheViewerWithTheListing) {
  build(true);
  for (const char* id : {"a", "b", "c"}) {
    fk::putEntry(nas_, {.id = id,
                        .name = std::string(id) + ".png",
                        .parentId = fk::kDefaultRootId,
                        .sizeBytes = 10,
                        .mimeType = "image/png"});
  }
  // The listing has to be loaded before the tap, because the viewer's scope is made from the
  // entries visible at that time.
  run(graph_->files().filesController().openDrive(std::nullopt, QStringLiteral("Home")));
  ASSERT_EQ(graph_->files().filesController().visibleEntries().size(), 3);
  struct Case {
    FileEntry tapped;
    int index;
  };
  // b is second of a, b, c and so gets index 1. z is not listed: the scope still holds the three
  // files and starts at 0.
  const Case cases[] = {{file("b", "b.png", "image/png"), 1}, {file("z", "z.png", "image/png"), 0}};
  for (const Case& c : cases) {
    // The seam returns nothing to wait for, so the events are drained before the scope is read.
    graph_->seams().openFileWithFeedback(c.tapped, std::nullopt);
    test::drainEvents();
    const std::optional<ViewerScope>& scope = graph_->open().viewerScope().scope();
    ASSERT_TRUE(scope);
    QStringList ids;
    for (const FileEntry& e : scope->files) ids << e.id;
    EXPECT_EQ(ids, (QStringList{"a", "b", "c"}));
    EXPECT_EQ(scope->index, c.index) << c.tapped.id.toStdString();
    EXPECT_EQ(scope->nasId, std::nullopt);
  }
  // No application, browser, save, sheet or dialog took part: the image stayed inside the app.
  EXPECT_TRUE(log_.isEmpty()) << log_.join(" | ").toStdString();
}

// The range ends before its upper bound, so the indexes run from 0 to the last row.
INSTANTIATE_TEST_SUITE_P(Rows, AppGraphOpenTable, ::testing::Range(0, int(rows().size())));

}  // namespace lk
