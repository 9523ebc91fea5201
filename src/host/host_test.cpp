/*
 * Tests the desktop host: how opened files are queued and pushed to the application, how launch
 * arguments become paths, how a launch frames its message and picks its role, and how the plug-in
 * answers calls. Channel tests join a host object and an application-side MethodChannel through
 * one ChannelMessenger, so method names and argument types are checked as they arrive. Pushes
 * finish asynchronously, so tests wait for a state, and use a gate or virtual time to hold a call
 * at a chosen point. The mail tests run a real shell script as the composer, and the last test
 * checks the desktop entry against the application's own type table.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

#include <gtest/gtest.h>

#include "core/utils/detached.h"
#include "desktop_open_plugin.h"
#include "features/open/open_target.h"
#include "gio_apps.h"
#include "incoming_files.h"
#include "launch_arguments.h"
#include "launch_channel.h"
#include "support/test_support.h"

namespace lk {
namespace {

// Taking references is fine here because neither handler suspends before it answers;
// AppSide::handle does suspend, so it takes copies.
QCoro::Task<ChannelResult> refuse(const QString&, const QVariant&) { co_return ChannelResult::error("busy"); }
QCoro::Task<ChannelResult> accept(const QString&, const QVariant&) { co_return ChannelResult::success(); }

// The application's side of larkspen/incoming, recording each push and answering it
// with `reply`, or, while `gate` is set, only once the gate opens.
struct AppSide {
  // Construction only opens the channel. Until install() runs there is no handler, so a push made
  // in between fails.
  explicit AppSide(ChannelMessenger& messenger) : channel("larkspen/incoming", ChannelMessenger::app, &messenger) {}
  void install() {
    // The handler captures this, so an AppSide must stay where it is while pushes can still
    // arrive.
    channel.setMethodCallHandler([this](const QString& method, const QVariant& args) { return handle(method, args); });
  }
  // The arguments are taken by value so that they live in the coroutine frame while it waits at
  // the gate.
  QCoro::Task<ChannelResult> handle(QString method, QVariant args) {
    EXPECT_EQ(method, "openFiles");
    // A receiver that tests for a list sees one.
    EXPECT_EQ(args.toMap().value("paths").typeId(), QMetaType::QVariantList);
    // Recorded before the wait, so a test can see from pushes that a push is under way while its
    // answer is still held back.
    pushes << args.toMap().value("paths").toStringList();
    if (gate) {
      // The local copy keeps this gate alive across the suspension even if the test replaces or
      // clears the member.
      auto wait = gate;
      co_await wait->wait();
    }
    // Read only after the gate opens, so the answer is whatever reply holds at that moment.
    co_return reply;
  }
  MethodChannel channel;
  QList<QStringList> pushes;
  ChannelResult reply = ChannelResult::success();
  std::shared_ptr<Pending<void>> gate;
};

TEST(HostIncomingFiles, QueuesUntilAttachedAndRequeuesFailedPushes) {
  ChannelMessenger messenger;
  IncomingFiles incoming(&messenger);
  incoming.add({"/a"});
  EXPECT_EQ(incoming.pending(), QStringList{"/a"});
  incoming.attach();

  // No application handler yet: the push fails and the files stay queued.
  incoming.add({"/b"});
  // Files leave the queue while a push is under way and come back when it fails, so the test waits
  // for both to be there again.
  ASSERT_TRUE(test::waitUntil([&] { return incoming.pending().size() == 2; }));
  EXPECT_EQ(incoming.pending(), (QStringList{"/a", "/b"}));

  MethodChannel app{"larkspen/incoming", ChannelMessenger::app, &messenger};
  // pendingFiles hands over the whole queue and empties it, so the same files are not delivered
  // again by a second call.
  const auto first = test::runTask(app.invokeMethod("pendingFiles"));
  EXPECT_EQ(first.value.typeId(), QMetaType::QVariantList);
  EXPECT_EQ(first.value.toStringList(), (QStringList{"/a", "/b"}));
  EXPECT_TRUE(incoming.pending().isEmpty());
  const auto second = test::runTask(app.invokeMethod("pendingFiles"));
  EXPECT_TRUE(second.isSuccess());
  // An empty queue is still answered with a list, not with null, so the application can read the
  // result the same way each time.
  EXPECT_EQ(second.value.typeId(), QMetaType::QVariantList);
  EXPECT_TRUE(second.value.toList().isEmpty());
  EXPECT_TRUE(test::runTask(app.invokeMethod("release", QVariantMap{{"uri", "file:///a"}})).isNotImplemented());
  EXPECT_TRUE(test::runTask(app.invokeMethod("other")).isNotImplemented());

  app.setMethodCallHandler(refuse);
  incoming.add({"/c"});
  // Gives the refused push a chance to run, so that the wait below sees a file that was put back
  // and not one still to be sent.
  test::drainEvents();
  ASSERT_TRUE(test::waitUntil([&] { return incoming.pending() == QStringList{"/c"}; }));
  app.setMethodCallHandler(accept);
  // Adding /d also sends the /c left over from the refusal, so one accepted push clears both.
  incoming.add({"/d"});
  ASSERT_TRUE(test::waitUntil([&] { return incoming.pending().isEmpty(); }));
}

TEST(HostIncomingFiles, PushesTheQueueFirstAndPutsAFailedBatchBehindLaterFiles) {
  ChannelMessenger messenger;
  IncomingFiles incoming(&messenger);
  incoming.add({"/old1", "/old2"});
  incoming.attach();
  AppSide app(messenger);
  app.install();
  app.reply = ChannelResult::error("busy");
  app.gate = Pending<void>::create();

  incoming.add({"/new1", "/new2"});
  ASSERT_TRUE(test::waitUntil([&] { return app.pushes.size() == 1; }));
  // One push carries the two queued files and then the two new ones, in the order they were added.
  EXPECT_EQ(app.pushes[0], (QStringList{"/old1", "/old2", "/new1", "/new2"}));
  EXPECT_TRUE(incoming.pending().isEmpty());

  // While the refused push is under way, another file arrives (pushed alone) and the
  // application, now without a handler, leaves it queued.
  app.channel.setMethodCallHandler({});
  incoming.add({"/meanwhile"});
  ASSERT_TRUE(test::waitUntil([&] { return incoming.pending() == QStringList{"/meanwhile"}; }));
  app.gate->set();
  // One file queued in the meantime plus the four from the refused batch makes five. The batch is
  // appended when its refusal arrives, so it lands behind /meanwhile.
  ASSERT_TRUE(test::waitUntil([&] { return incoming.pending().size() == 5; }));
  EXPECT_EQ(incoming.pending(), (QStringList{"/meanwhile", "/old1", "/old2", "/new1", "/new2"}));
}

TEST(HostIncomingFiles, SendsAFileOpenedTwiceTwice) {
  ChannelMessenger messenger;
  IncomingFiles incoming(&messenger);
  incoming.attach();
  AppSide app(messenger);
  app.install();
  incoming.add({"/same"});
  incoming.add({"/same"});
  ASSERT_TRUE(test::waitUntil([&] { return app.pushes.size() == 2; }));
  // Opening a file is an event, not membership of a set: equal paths are neither merged in the
  // queue nor dropped as already sent.
  EXPECT_EQ(app.pushes, (QList<QStringList>{{"/same"}, {"/same"}}));
  EXPECT_TRUE(incoming.pending().isEmpty());
}

TEST(HostLaunchArguments, TurnsUrisAndRelativePathsIntoAbsolutePaths) {
  const QStringList args{"file:///home/u/My%20Video.mkv",
                         "FILE://nas-host/share/a%23b.png",
                         "https://example.com/x.mp4",
                         "smb://host/share/y.mp4",
                         "--some-option",
                         "rel/dir/../c.txt",
                         "/abs/d.txt",
                         "",
                         "/abs/d.txt",
                         "file:relative"};
  // Ten arguments give five paths. The file scheme matches in any case, its host is dropped and
  // %23 becomes #. Other schemes, options, the empty text and the file URI without an absolute
  // path are skipped. rel/dir/../c.txt is joined to /work/here and cleaned to
  // /work/here/rel/c.txt. Order and duplicates are kept.
  EXPECT_EQ(openedPaths(args, "/work/here"), (QStringList{"/home/u/My Video.mkv", "/share/a#b.png",
                                                          "/work/here/rel/c.txt", "/abs/d.txt", "/abs/d.txt"}));
}

TEST(HostLaunchChannel, FramesAListOfTextsAndRefusesBadMessages) {
  QStringList texts;
  bool ok = false;
  const QByteArray framed = LaunchChannel::frame({"/a b", "/ü"});
  // A false return means more bytes are needed: three bytes do not even complete the four-byte
  // length. A true return means the message is decided, and ok then tells whether it was good.
  EXPECT_FALSE(LaunchChannel::unframe(framed.left(3), texts, ok));
  EXPECT_FALSE(LaunchChannel::unframe(framed.left(framed.size() - 1), texts, ok));
  ASSERT_TRUE(LaunchChannel::unframe(framed, texts, ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ(texts, (QStringList{"/a b", "/ü"}));

  // Builds a message from a four-byte big-endian length and a body. The length is passed
  // separately so that a case can announce a size its body does not have.
  auto withLength = [](const QByteArray& body, qint32 length) {
    QByteArray out(4, '\0');
    qToBigEndian<qint32>(length, out.data());
    return out + body;
  };
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  // The first two cases have no body, so they must be refused on the length alone, without waiting
  // for more bytes. In the others the length matches the body, such as 5 for [oops, so it is the
  // content that is refused.
  const Case bad[] = {
      {"oversized", withLength({}, LaunchChannel::kMaxMessageBytes + 1)},
      {"negative", withLength({}, -1)},
      {"not JSON", withLength("[oops", 5)},
      {"not a list", withLength(R"({"a":1})", 7)},
      {"a bare text", withLength(R"("/a")", 4)},
      {"not texts", withLength("[1]", 3)},
  };
  for (const Case& c : bad) {
    // texts still holds the good message from above; clearing it lets the last check show that a
    // refused message adds nothing.
    texts.clear();
    EXPECT_TRUE(LaunchChannel::unframe(c.bytes, texts, ok)) << c.name;
    EXPECT_FALSE(ok) << c.name;
    EXPECT_TRUE(texts.isEmpty()) << c.name;
  }
}

// A folder others may enter, or a link, is no place to meet: the launch runs alone.
TEST(HostLaunchChannel, RunsAloneWithoutAPrivateFolder) {
  test::SocketDir runtime("open/instance.lock");
  const QString open = runtime.path() + "/open";
  ASSERT_TRUE(QDir().mkdir(open));
  // Set explicitly to mode 0705: the owner has full access and others may list and enter, which is
  // enough for the folder to be refused.
  QFile::setPermissions(open,
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
  EXPECT_EQ(LaunchChannel(open).start({"/a"}), LaunchChannel::Role::alone);
  const QString privateFolder = runtime.path() + "/own";
  ASSERT_TRUE(QDir().mkdir(privateFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  // The link points to a folder that is itself acceptable, so the refusal can only come from the
  // link.
  ASSERT_TRUE(QFile::link(privateFolder, runtime.path() + "/link"));
  EXPECT_EQ(LaunchChannel(runtime.path() + "/link").start({"/a"}), LaunchChannel::Role::alone);
  EXPECT_EQ(LaunchChannel(QString()).start({"/a"}), LaunchChannel::Role::alone);
  // A refused folder is left as it was, with no instance entry created in it.
  EXPECT_FALSE(QFileInfo::exists(open + "/instance"));

  LaunchChannel own(privateFolder);
  // The same folder, reached directly, gives the instance role and a socket. This shows that the
  // refusals above depend on the folder and are not the answer to every start.
  EXPECT_EQ(own.start({}), LaunchChannel::Role::instance);
  EXPECT_TRUE(QFileInfo::exists(own.socketPath()));
}

TEST(HostOpenWith, NormalisesMimeTypesAndChecksUrls) {
  // The result is the first part between semicolons that is not blank, trimmed and in lower case.
  // Leading empty parts are passed over and parameters such as x=y are dropped; if no part is
  // left, the result is empty.
  const std::pair<const char*, const char*> mimes[] = {{"VIDEO/X-MATROSKA; x=y", "video/x-matroska"},
                                                       {";; \taudio/flac\t ;a", "audio/flac"},
                                                       {"", ""},
                                                       {" ; ;", ""},
                                                       {"image/png", "image/png"}};
  for (const auto& [in, out] : mimes) EXPECT_EQ(normalisedMime(in), out) << in;

  // http, https and file are accepted whatever the case of the scheme.
  for (const char* url : {"https://a.example/x?y=1", "HTTP://a.example/", "file:///tmp/a.mp4", "FiLe:///b"})
    EXPECT_TRUE(openableUrl(url).has_value()) << url;
  // A bare path is refused here, although openedPaths takes one as a launch argument. The last
  // entry has an allowed scheme but an unclosed bracket in its host, so it does not parse.
  for (const char* url : {"ftp://a.example/x", "not a url", "", "/tmp/a.mp4", "javascript:alert(1)", "http://[::1"})
    EXPECT_FALSE(openableUrl(url).has_value()) << url;
}

// The plug-in in this process, on virtual time, answering the application's calls.
class HostOpenWithCalls : public ::testing::Test {
protected:
  // Must run before call(), since nothing answers on the plug-in's channel until it exists. It
  // sets the virtual timers itself, so tests fill in only the other dependencies.
  void start(DesktopOpenPlugin::Deps deps) {
    deps.timers = &timers;
    plugin = std::make_unique<DesktopOpenPlugin>(&messenger, std::move(deps));
  }
  // Returns only once the answer is there, so it cannot be used where the test must advance the
  // timers to get one.
  ChannelResult call(const QString& method, const QVariantMap& args = {}) {
    return test::runTask(app.invokeMethod(method, args));
  }

  // The timers and the messenger are declared before plugin, which is given pointers to both, so
  // they are destroyed after it.
  test::VirtualTimerSource timers;
  ChannelMessenger messenger;
  MethodChannel app{"io.larkspen/desktop_open", ChannelMessenger::app, &messenger};
  std::unique_ptr<DesktopOpenPlugin> plugin;
  test::TempDir dir;
};

TEST_F(HostOpenWithCalls, ReadsTheDeviceModelUnderTheSysfsRoot) {
  // Only the folder is made, not product_name, so the first call finds no file to read.
  QDir().mkpath(dir.file("sys/class/dmi/id"));
  start({.sysfsRoot = dir.file("sys")});
  // Unreadable: null.
  ChannelResult r = call("deviceModel");
  ASSERT_TRUE(r.isSuccess());
  EXPECT_FALSE(r.value.isValid());

  // Surrounding white space is trimmed, and a name with nothing left becomes null, not an empty
  // text.
  const std::pair<QByteArray, QVariant> cases[] = {
      {"ThinkPad X1\n", QString("ThinkPad X1")}, {" \n", QVariant()}, {"", QVariant()}};
  for (const auto& [content, expected] : cases) {
    QFile file(dir.file("sys/class/dmi/id/product_name"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    // The same plug-in answers each time, so a changed result shows that the file is read on each
    // call and not remembered from the first.
    r = call("deviceModel");
    ASSERT_TRUE(r.isSuccess());
    EXPECT_EQ(r.value, expected) << content.constData();
  }
}

// Run detached, this outlives the statement that starts it, so method and args are copies and out
// is shared with the test. app is a reference and must outlive the call.
QCoro::Task<void> callInto(MethodChannel& app, QString method, QVariantMap args,
                           std::shared_ptr<std::optional<ChannelResult>> out) {
  *out = co_await app.invokeMethod(std::move(method), std::move(args));
}

class HostComposeEmail : public HostOpenWithCalls {
protected:
  // An xdg-email on the test's own path that records its arguments, one per NUL, and
  // then runs `tail` (its exit, or a wait).
  void installMailer(const QString& tail) {
    QDir().mkpath(dir.file("bin"));
    QFile script(dir.file("bin/xdg-email"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The arguments go to a .part file that is then renamed, so a polling test finds either no
    // record or a complete one. Both placeholders are filled by a single arg call, so percent
    // signs inside tail are left alone.
    script.write(
        QString("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '%1.part'\nmv '%1.part' '%1'\n%2\n")
            .arg(record(), tail)
            .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  QString record() const { return dir.file("record"); }
  QStringList recorded() const {
    QFile file(record());
    // No record yet reads as an empty list, which lets tests poll for the script's start.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList out = QString::fromUtf8(file.readAll()).split(QChar(0));
    // Each argument ends in a NUL, so the split leaves one empty piece after the last: two
    // arguments give three pieces.
    out.removeLast();
    return out;
  }
  // The search path holds only the test's folder, so a mailer installed on the machine is not
  // started. The 2000 ms run on virtual time.
  void startOnBin() { start({.mailerSearchPath = {dir.file("bin")}, .mailerGraceMs = 2000}); }

  // The texts hold quotes, command substitutions, a line break and a space, which a shell would
  // change or run if they were ever put into a command line.
  QVariantMap message{{"to", "ops@example.com"},
                      {"subject", "\"; touch pwned #"},
                      {"body", "$(id) and `id`\nline two"},
                      {"attachmentPath", "/tmp/report 1.zip"}};
};

TEST_F(HostComposeEmail, HandsTheTextsToXdgEmailVerbatim) {
  installMailer("exit 0");
  startOnBin();
  const ChannelResult r = call("composeEmail", message);
  ASSERT_TRUE(r.isSuccess()) << r.code.toStdString();
  EXPECT_FALSE(r.value.isValid());
  // Each text arrives as one argument, unexpanded, and the recipient comes last without an option
  // name.
  EXPECT_EQ(recorded(), (QStringList{"--utf8", "--subject", "\"; touch pwned #", "--body", "$(id) and `id`\nline two",
                                     "--attach", "/tmp/report 1.zip", "ops@example.com"}));
  EXPECT_FALSE(QFileInfo::exists("pwned"));
  EXPECT_FALSE(QFileInfo::exists(dir.file("bin/pwned")));
}

TEST_F(HostComposeEmail, AnswersOnceTheComposerRunsPastTheGracePeriod) {
  // It runs until the test lets it end.
  installMailer(QString("touch '%1'; while [ ! -e '%2' ]; do sleep 0.05; done; rm '%1'")
                    .arg(dir.file("running"), dir.file("end")));
  startOnBin();
  auto outcome = std::make_shared<std::optional<ChannelResult>>();
  // Started detached because the answer comes only after the timers advance further down; call()
  // would wait for it here.
  runDetached(callInto(app, "composeEmail", message, outcome));
  // The script writes its record before it runs the tail, so a record means the composer has
  // started.
  ASSERT_TRUE(test::waitUntil([&] { return !recorded().isEmpty(); }));
  // Lets an answer that came too early be delivered, so that the next check would catch it.
  test::drainEvents();
  EXPECT_FALSE(outcome->has_value());  // the composer runs; the grace period has not passed
  // Exactly the grace period set in startOnBin.
  timers.advance(2000);
  ASSERT_TRUE(test::waitUntil([&] { return outcome->has_value(); }));
  EXPECT_TRUE((*outcome)->isSuccess());
  QFile(dir.file("end")).open(QIODevice::WriteOnly);
  // The script removes this file as its last step, so its absence shows that the composer was left
  // to finish and not killed when the answer was sent. Waiting also ends the script before its
  // folder goes away.
  EXPECT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(dir.file("running")); }));
}

TEST_F(HostComposeEmail, AnswersNotAvailableWhenItCannotCompose) {
  auto expectNotAvailable = [](const ChannelResult& r, const char* why) {
    EXPECT_EQ(r.kind, ChannelResult::Kind::error) << why;
    EXPECT_EQ(r.code, "not_available") << why;
    EXPECT_EQ(r.message, "No mail composer") << why;
  };
  // No xdg-email on the path.
  QDir().mkpath(dir.file("bin"));
  startOnBin();
  expectNotAvailable(call("composeEmail", message), "no composer");

  // Virtual time does not move here, so the answer comes from the exit status and not from the
  // grace period running out.
  installMailer("exit 3");
  expectNotAvailable(call("composeEmail", message), "failed within the grace period");
  // The failing script wrote a record too; without removing it the final check could not tell
  // whether a later call started anything.
  QFile::remove(record());
  for (const char* key : {"to", "subject", "body", "attachmentPath"}) {
    // A fresh copy for each key, so exactly one entry is missing, and then of the wrong type, at a
    // time.
    QVariantMap partial = message;
    partial.remove(key);
    expectNotAvailable(call("composeEmail", partial), key);
    partial.insert(key, 7);  // not a text
    expectNotAvailable(call("composeEmail", partial), key);
  }
  expectNotAvailable(call("composeEmail"), "no arguments");
  EXPECT_FALSE(QFileInfo::exists(record()));  // nothing was started for them
}

TEST(HostDesktopEntry, ListsTheAcceptedTypesAndPassesValidation) {
  const QString entry = QStringLiteral(LK_HOST_SOURCE_DIR) + "/io.larkspen.larkspenapp.desktop";
  QFile file(entry);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QMap<QString, QString> keys;
  for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
    const qsizetype eq = line.indexOf(u'=');
    // Splits at the first equals sign, so a value may contain more of them. Lines without one,
    // such as group headers, are skipped, and a key that occurs twice keeps its last value.
    if (eq > 0) keys.insert(line.left(eq), line.mid(eq + 1));
  }
  // %U passes the opened files as a list of URLs, the form that openedPaths turns back into paths.
  EXPECT_EQ(keys.value("Exec"), "larkspen %U");
  EXPECT_EQ(keys.value("Icon"), "larkspen");
  // The list may end in a semicolon, which would otherwise add an empty type.
  const QStringList listed = keys.value("MimeType").split(u';', Qt::SkipEmptyParts);

  // The application's table, then the database's canonical name where it differs.
  QStringList expected;
  for (const OpenTypeRow& row : registeredOpenTypesFor()) {
    if (!expected.contains(row.type.mime)) expected << row.type.mime;
  }
  ASSERT_FALSE(expected.contains("application/pdf"));
  // The loop below appends to expected, so it walks a copy; growing a list while iterating over it
  // would invalidate the iterators.
  const QStringList table = expected;
  for (const QString& mime : table) {
    const QStringList types = gio::contentTypes(mime);
    ASSERT_FALSE(types.isEmpty()) << mime.toStdString();
    // Canonical names go behind the whole table, and the comparison below is by order as well as
    // content, so the entry must list them in that order too.
    if (!expected.contains(types.first())) expected << types.first();
  }
  EXPECT_EQ(listed, expected);

  const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
  // A missing validator fails the test instead of skipping it, so an unchecked entry cannot pass
  // unnoticed.
  ASSERT_FALSE(validate.isEmpty()) << "desktop-file-validate is missing: run scripts/install-deps";
  QProcess check;
  check.start(validate, {entry});
  ASSERT_TRUE(check.waitForFinished(30000));
  EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
}

}  // namespace
}  // namespace lk
