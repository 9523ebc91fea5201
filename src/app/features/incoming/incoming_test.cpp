/*
 * Runs the incoming chain between a recording host and a recording navigator, with real files in a
 * temporary folder. A host call goes over the messenger to the app's channel and into the queue,
 * whose signal starts the listener; the tests then read the registry, the navigator's records and
 * the log. The queue, the name helpers and the dialog texts also have tests of their own that need
 * no channel. Because the work runs in coroutines, the fixture drains events before results are
 * checked.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <stdexcept>

#include "core/channels/method_channel.h"
#include "features/incoming/incoming_channel.h"
#include "features/incoming/incoming_files.h"
#include "features/incoming/incoming_handler.h"
#include "features/open/local/local_open_registry.h"
#include "support/test_support.h"

namespace lk {
namespace {

struct Dialog {
  QString title;
  QString body;
};

// Route calls and dialogs go into separate lists: the order of close and push can be checked, but
// not where a dialog falls between them.
class RecordingNavigator : public IncomingNavigator {
public:
  QStringList calls;  // "close", "push <route>"
  QList<Dialog> dialogs;
  void closeLocalScreens() override { calls << QStringLiteral("close"); }
  void push(const QString& route) override { calls << QStringLiteral("push ") + route; }
  bool showCannotShow(const QString& title, const QString& body) override {
    dialogs.append({title, body});
    return true;
  }
};

// The host's end: records release calls and answers pendingFiles with what it holds.
class RecordingHost {
public:
  explicit RecordingHost(ChannelMessenger& messenger)
      : channel("larkspen/incoming", ChannelMessenger::host, &messenger) {
    // The handler captures this, so the host object has to stay where it was built.
    channel.setMethodCallHandler([this](const QString& method, const QVariant& args) { return answer(method, args); });
  }
  // The arguments come by value so that the coroutine owns them, whatever happens to the caller's
  // references.
  QCoro::Task<ChannelResult> answer(QString method, QVariant args) {
    calls << method;
    if (method == "release") {
      // Recorded before the answer, so a release that is then answered with an error still shows
      // up in the list.
      released << args.toMap().value("uri").toString();
      co_return releaseAnswer;
    }
    if (method == "pendingFiles") co_return pendingAnswer;
    co_return ChannelResult::notImplemented();
  }
  ChannelResult send(const QString& method, const QVariant& args = {}) {
    return test::runTask(channel.invokeMethod(method, args));
  }

  MethodChannel channel;
  QStringList calls;
  QStringList released;
  // By default the host holds no files, so the fixture's installation leaves the queue empty, and
  // it has no release method, which the app must tolerate.
  ChannelResult pendingAnswer = ChannelResult::success(QVariantList{});
  ChannelResult releaseAnswer = ChannelResult::notImplemented();
};

// A plain function, so the pointer is copied into the coroutine's own frame. The captures of a
// coroutine lambda would live in the lambda object instead.
QCoro::Task<void> countRaise(int* raises) {
  ++*raises;
  co_return;
}

// The channel, the queue and the router's listener over a recording host and navigator,
// with real files in a temporary folder.
class IncomingTest : public ::testing::Test {
protected:
  // Members are built in the order of their declaration, so the messenger exists before the two
  // channel ends that are given its address.
  IncomingTest() : host(messenger), app("larkspen/incoming", ChannelMessenger::app, &messenger) {
    IncomingHandlerDeps deps;
    deps.files = &files;
    deps.registry = &registry;
    deps.navigator = &navigator;
    deps.raiseWindow = [this] { return countRaise(&raises); };
    deps.acceptedTypes = registeredOpenTypesFor();
    deps.log = [this](const QString& line) { logs << line; };
    listener = std::make_unique<IncomingFilesListener>(std::move(deps));
    channel = std::make_unique<IncomingChannel>(app, files, accessEnded);
    // Counts each emission, including the one from clear() inside a run.
    QObject::connect(&files, &IncomingFiles::pendingChanged, [this] { ++changes; });
    test::runTask(channel->install());
  }

  // The file is closed and flushed when out goes out of scope, so its length is final once the
  // caller has the path.
  QString file(const QString& name, const QByteArray& content = "data") {
    const QString path = dir.filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly)) << path.toStdString();
    out.write(content);
    return path;
  }
  // The app answers with success and no value; the opened files do not travel back. Draining the
  // events lets the listener's run finish before the caller checks anything.
  void openFiles(const QVariant& args) {
    const ChannelResult result = host.send("openFiles", args);
    EXPECT_TRUE(result.isSuccess());
    EXPECT_TRUE(result.value.isNull());
    test::drainEvents();
  }
  // Names in the order of the registry's batch, which is the order of opening.
  QStringList openedNames() const {
    QStringList names;
    for (const QString& token : registry.batch()) names << registry.session(token)->entry.name;
    return names;
  }

  QTemporaryDir dir;
  ChannelMessenger messenger;
  RecordingHost host;
  MethodChannel app;
  IncomingFiles files;
  IncomingAccessEnded accessEnded;
  LocalOpenRegistry registry;
  RecordingNavigator navigator;
  QStringList logs;
  int raises = 0;
  int changes = 0;
  // Declared last and so destroyed first: both refer to the queue, and the listener also to the
  // registry and the navigator.
  std::unique_ptr<IncomingFilesListener> listener;
  std::unique_ptr<IncomingChannel> channel;
};

TEST_F(IncomingTest, BatchesAsTheHostSendsThem) {
  const QString a = file("a.jpg");
  const QString b = file("b.png");
  const QString pdf = file("report.pdf");
  const QString doc = file("notes.docx");
  // The override would make this .exe look like "evilexe.jpg". Its extension is still read as
  // "exe", so it is refused.
  const QString rlo = file(QString::fromUtf8("evil\u202Egpj.exe"));
  // They exist: only their names drop them.
  const QString tab = file("x\ty.jpg");
  const QString newline = file("n\nl.jpg");
  // Its extension would be accepted; only the check for a regular file drops it.
  QDir().mkpath(dir.filePath("folder.jpg"));
  const struct Case {
    const char* what;
    std::function<QVariant()> args;
    QStringList opened;  // names in the registry's batch
    QString title;       // empty: no dialog
    QString body;
    QStringList released;
    QString summary;  // the log line, empty for none
  } cases[] = {
      {"files null: the paths list",
       [&] {
         // "files" is present but null, so the list is taken from "paths".
         return QVariantMap{{"files", QVariant()}, {"paths", QStringList{a}}};
       },
       {"a.jpg"},
       {},
       {},
       {},
       {}},
      {"failed 2 alone",
       [&] {
         // No address is added, so the run starts only because addBatch replaces the list by an
         // equal copy.
         return QVariantMap{{"paths", QVariantList{}}, {"failed", 2}};
       },
       {},
       "Larkspen cannot open 2 files",
       "2 could not be read.",
       {},
       "0 file(s) dropped, 0 refused, 2 unreadable, 0 too large"},
      {"files as a string gives nothing; bad counts are 0",
       [&] {
         // A string under "files" still hides "paths", so b.png stays closed. -3 is below 1 and
         // "3" is text, so both counts are 0 and no run starts.
         return QVariantMap{{"files", a}, {"paths", QStringList{b}}, {"tooLarge", -3}, {"failed", "3"}};
       },
       {},
       {},
       {},
       {},
       {}},
      {"a uri-only map is unreadable and released",
       [&] {
         // Without a "path" the map counts as one unreadable file, which gives the title for a
         // single file, and its uri goes back to the host.
         return QVariantList{QVariantMap{{"uri", "content://x/1"}}};
       },
       {},
       "Larkspen cannot open this file",
       "1 could not be read.",
       {"content://x/1"},
       "0 file(s) dropped, 0 refused, 1 unreadable, 0 too large"},
      {"a map is queued by its path and shown by its last piece",
       [&] {
         // Only the path is queued, so "Other name.png" has no effect and the name comes from the
         // file.
         return QVariantList{QVariantMap{{"path", b}, {"name", "Other name.png"}, {"size", 4}}};
       },
       {"b.png"},
       {},
       {},
       {},
       {}},
      {"a PDF with two photos",
       [&] {
         // The refused PDF stands between the photos: the photos keep their order and still open,
         // and the dialog names the PDF.
         return QVariantMap{{"paths", QStringList{a, pdf, b}}};
       },
       {"a.jpg", "b.png"},
       "Larkspen cannot show report.pdf",
       "Larkspen can show photos, videos and music on this device.",
       {},
       "0 file(s) dropped, 1 refused, 0 unreadable, 0 too large"},
      {"the override character is removed",
       [&] { return QVariantList{rlo}; },
       {},
       QString::fromUtf8("Larkspen cannot show evilgpj.exe"),
       "Larkspen can show photos, videos and music on this device.",
       {},
       "0 file(s) dropped, 1 refused, 0 unreadable, 0 too large"},
      {"three others and one too large",
       [&] {
         // 3 refused and 1 too large give 4 in the title. The body starts with the size sentence
         // and ends with the kinds.
         return QVariantMap{{"paths", QStringList{pdf, doc, rlo}}, {"tooLarge", 1}};
       },
       {},
       "Larkspen cannot open 4 files",
       "1 is too large: a photo or PDF can be up to 512 MB. Larkspen can show photos, videos and music on this device.",
       {},
       "0 file(s) dropped, 3 refused, 0 unreadable, 1 too large"},
      {"relative, folder, tab and newline are dropped",
       [&] {
         // All five fail isRegularReadableFile, before any look at the type. Dropped files are
         // logged but not shown, hence a summary without a dialog.
         return QVariantList{"a.jpg", dir.filePath("folder.jpg"), tab, newline, dir.filePath("missing.jpg")};
       },
       {},
       {},
       {},
       {},
       "5 file(s) dropped, 0 refused, 0 unreadable, 0 too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture, so the records of the case before are wiped. The queue needs no
    // reset: a run empties it, as the last check of the loop confirms.
    registry.setBatch({});
    navigator.calls.clear();
    navigator.dialogs.clear();
    host.released.clear();
    logs.clear();
    openFiles(c.args());
    EXPECT_EQ(openedNames(), c.opened);
    if (c.opened.isEmpty()) {
      EXPECT_TRUE(navigator.calls.isEmpty()) << navigator.calls.join(", ").toStdString();
    } else {
      // Earlier screens close before the push, and the route carries the first token of the batch.
      EXPECT_EQ(navigator.calls, (QStringList{"close", "push /open/local/" + registry.batch().first()}));
    }
    if (c.title.isEmpty()) {
      EXPECT_TRUE(navigator.dialogs.isEmpty()) << navigator.dialogs.value(0).title.toStdString();
    } else {
      ASSERT_EQ(navigator.dialogs.size(), 1);
      EXPECT_EQ(navigator.dialogs[0].title, c.title);
      EXPECT_EQ(navigator.dialogs[0].body, c.body);
    }
    EXPECT_EQ(host.released, c.released);
    // Compares the whole log, so an extra line fails as well as a missing one.
    EXPECT_EQ(logs, c.summary.isEmpty() ? QStringList{} : QStringList{c.summary});
    EXPECT_TRUE(files.pending().isEmpty());
  }
}

TEST_F(IncomingTest, RegisteredFilesCarryTheirTypeTimeNameAndLength) {
  // The upper-case extension is matched in lower case for the type, while the entry keeps the name
  // as written.
  const QString clip = file("Clip.MP4", QByteArray(1234, 'x'));
  openFiles(QVariantList{clip});
  ASSERT_EQ(registry.batch().size(), 1);
  const auto session = registry.session(registry.batch().first());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->source.path, clip);
  EXPECT_EQ(session->entry.name, "Clip.MP4");
  EXPECT_EQ(session->entry.sizeBytes, 1234);
  EXPECT_EQ(session->entry.mimeType, "video/mp4");
  EXPECT_EQ(session->entry.updatedAt, QFileInfo(clip).lastModified());
  // One batch raises the window once.
  EXPECT_EQ(raises, 1);
}

// The queue itself, without a run of the handler in between.
TEST(IncomingFiles, OnlyNewDistinctAddressesAndCountsWithoutAdditionsStillNotify) {
  IncomingFiles files;
  int changes = 0;
  QObject::connect(&files, &IncomingFiles::pendingChanged, [&changes] { ++changes; });
  // The release function is empty, which receiveIncoming allows; no entry in this test would need
  // it.
  receiveIncoming(QVariantList{"/p/a.jpg"}, files, {});
  EXPECT_EQ(changes, 1);
  // The path twice in the batch and already pending: nothing new, no change.
  receiveIncoming(QVariantMap{{"paths", QStringList{"/p/a.jpg", "/p/a.jpg"}}}, files, {});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(files.pending(), QStringList{"/p/a.jpg"});
  // Empty paths with failed 2: an equal copy, the count kept for the run.
  receiveIncoming(QVariantMap{{"paths", QVariantList{}}, {"failed", 2}}, files, {});
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(files.pending(), QStringList{"/p/a.jpg"});
  // b and c are new, a is already pending and the second b repeats the first, so three addresses
  // remain in the order they were first seen.
  receiveIncoming(QVariantList{"/p/b.jpg", "/p/a.jpg", "/p/c.jpg", "/p/b.jpg"}, files, {});
  EXPECT_EQ(files.pending(), (QStringList{"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}));
  // The count of 2 outlived the additions after it. The first call hands it out and resets it, so
  // the second gives 0.
  EXPECT_EQ(files.takeBatch().unreadable, 2);
  EXPECT_EQ(files.takeBatch().unreadable, 0);
}

TEST_F(IncomingTest, AnEmptyBatchDoesNothing) {
  // Compared with the number after installation, so that only the two calls below matter.
  const int before = changes;
  openFiles(QVariantList{});
  openFiles(QVariantMap{{"paths", QVariantList{}}, {"failed", 0}, {"tooLarge", 0}});
  EXPECT_EQ(changes, before);
  EXPECT_EQ(raises, 0);
  EXPECT_TRUE(logs.isEmpty());
  // Called directly, past the check in onPendingChanged, to reach the handler's own early return,
  // which comes before the window is raised.
  test::runTask(listener->handleIncomingFiles({}));
  EXPECT_EQ(raises, 0);
  EXPECT_TRUE(logs.isEmpty());
}

TEST_F(IncomingTest, AWindowThatCannotBeRaisedIsLoggedAndHandlingGoesOn) {
  IncomingHandlerDeps deps;
  deps.files = &files;
  deps.registry = &registry;
  deps.navigator = &navigator;
  deps.raiseWindow = []() -> QCoro::Task<void> {
    throw std::runtime_error("no window");
    // Never reached, but it makes the lambda a coroutine: the exception is kept in the task and
    // comes out where the task is awaited.
    co_return;
  };
  deps.acceptedTypes = registeredOpenTypesFor();
  deps.log = [this](const QString& line) { logs << line; };
  IncomingFilesListener other(std::move(deps));
  // The handler is called directly and the queue stays empty, so the fixture's own listener on the
  // same queue does not run.
  test::runTask(other.handleIncomingFiles({file("a.jpg")}));
  // The line holds the type of the error and not its text. A batch that opens completely adds no
  // summary, so this is the only line.
  EXPECT_EQ(logs, QStringList{"could not raise the window: runtime_error"});
  EXPECT_EQ(openedNames(), QStringList{"a.jpg"});
}

TEST_F(IncomingTest, AccessEndedCountsAndOtherMethodsAreNotImplemented) {
  EXPECT_TRUE(host.send("accessEnded").isSuccess());
  EXPECT_TRUE(host.send("accessEnded").isSuccess());
  EXPECT_EQ(accessEnded.count(), 2);
  EXPECT_TRUE(host.send("somethingElse").isNotImplemented());
}

TEST_F(IncomingTest, PendingFilesIsAskedOncePerInstallationAndTheHandlerGoesWithIt) {
  // The fixture has installed the channel once already.
  EXPECT_EQ(host.calls.count("pendingFiles"), 1);
  // Destroying the channel object takes its handler away, so the next openFiles finds no one to
  // answer it.
  channel.reset();
  EXPECT_TRUE(host.send("openFiles", QVariantList{file("a.jpg")}).isNotImplemented());
  // Files the host kept meanwhile arrive as the answer to pendingFiles and open just as those of
  // an openFiles call do.
  host.pendingAnswer = ChannelResult::success(QVariantList{file("b.jpg")});
  channel = std::make_unique<IncomingChannel>(app, files, accessEnded);
  test::runTask(channel->install());
  test::drainEvents();
  EXPECT_EQ(host.calls.count("pendingFiles"), 2);
  EXPECT_EQ(openedNames(), QStringList{"b.jpg"});
}

TEST_F(IncomingTest, PendingFilesErrorsOtherThanNotImplementedPropagate) {
  // Reset first, so that the old and the new object never exist side by side on the same app
  // channel, as they would during the assignment.
  channel.reset();
  host.pendingAnswer = ChannelResult::notImplemented();
  channel = std::make_unique<IncomingChannel>(app, files, accessEnded);
  EXPECT_NO_THROW(test::runTask(channel->install()));
  channel.reset();
  // "Not implemented" means a host without this method and is tolerated, while a real error has to
  // reach whoever awaits the installation.
  host.pendingAnswer = ChannelResult::error("broken");
  channel = std::make_unique<IncomingChannel>(app, files, accessEnded);
  EXPECT_THROW(test::runTask(channel->install()), IncomingChannelError);
}

TEST_F(IncomingTest, ReleaseSendsTheUriAndIgnoresAHostWithoutIt) {
  const IncomingRelease release = incomingReleaseFor(app);
  // The host still gives its default answer here, not implemented, which the release ignores.
  EXPECT_NO_THROW(test::runTask(release("content://x/9")));
  EXPECT_EQ(host.released, QStringList{"content://x/9"});
  // An error is thrown to whoever awaits the release, although the host has recorded the uri.
  host.releaseAnswer = ChannelResult::error("denied");
  EXPECT_THROW(test::runTask(release("content://x/9")), IncomingChannelError);
  host.releaseAnswer = ChannelResult::success();
  EXPECT_NO_THROW(test::runTask(release("content://x/9")));
}

TEST(IncomingNames, CleaningAndExtensions) {
  const struct {
    const char* text;
    const char* base;
    const char* ext;
  } cases[] = {
      {"/a/b/photo.JPG", "photo.JPG", "jpg"},
      {"C:\\x\\y.png", "y.png", "png"},
      {"/a/.profile", ".profile", ""},
      {"README", "README", ""},
      {"/a/photo.", "photo.", ""},
      {"/a/dir/", "", ""},
  };
  for (const auto& c : cases) {
    // An address ending in a separator, such as "/a/dir/", has an empty last piece and so no
    // extension either.
    EXPECT_EQ(incoming::baseOf(QString::fromUtf8(c.text)), QString::fromUtf8(c.base)) << c.text;
    EXPECT_EQ(incoming::extOf(QString::fromUtf8(c.text)), QString::fromUtf8(c.ext)) << c.text;
  }
  // The literal is split because "\x01d" would be read as a single escape. U+200F, U+2066 and
  // U+0001 are removed, which leaves "abcd.txt".
  EXPECT_EQ(incoming::displayNameOf(QString::fromUtf8("/x/a\u200Fb\u2066c\x01"
                                                      "d.txt")),
            "abcd.txt");
  EXPECT_EQ(incoming::mimeOf("/x/report.PDF"), "application/pdf");
  EXPECT_FALSE(incoming::mimeOf("/x/notes.docx"));
}

TEST(IncomingTexts, TitlesAndBodies) {
  const QString kinds = incomingKindsLabel(registeredOpenTypesFor());
  EXPECT_EQ(kinds, "photos, videos and music");
  // The built-in table has PDFs besides the three kinds above, so the final "and" moves to them.
  EXPECT_EQ(incomingKindsLabel(builtInOpenTypes()), "photos, videos, music and PDF files");
  const struct {
    QStringList refused;
    int u, t;
    const char *title, *body;
  } cases[] = {
      {{"a.doc"}, 0, 0, "Larkspen cannot show a.doc", "Larkspen can show K on this device."},
      {{"a.doc", "b.doc"}, 0, 0, "Larkspen cannot show 2 files", "Larkspen can show K on this device."},
      {{}, 1, 0, "Larkspen cannot open this file", "1 could not be read."},
      {{}, 0, 2, "Larkspen cannot open 2 files", "2 are too large: a photo or PDF can be up to 512 MB."},
      {{"a.doc"},
       1,
       1,
       "Larkspen cannot open 3 files",
       "1 is too large: a photo or PDF can be up to 512 MB. 1 could not be read. Larkspen can show K on this device."},
  };
  // The last row has one problem of each sort: 1 + 1 + 1 gives 3 in the title, and the sentences
  // come in the order too large, unreadable, kinds.
  for (const auto& c : cases) {
    EXPECT_EQ(cannotShowTitle(c.refused, c.u, c.t), QString::fromUtf8(c.title));
    // "K" stands in for the kinds label, so the wording is checked apart from the types of the
    // platform.
    EXPECT_EQ(cannotShowBody("K", static_cast<int>(c.refused.size()), c.u, c.t), QString::fromUtf8(c.body));
  }
}

}  // namespace
}  // namespace lk
