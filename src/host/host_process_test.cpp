// The host as real processes: the larkspen program, and the fixture that runs the
// same launch, incoming-file and open-with ends with a scripted application side.
// Each process gets the test's own HOME and private runtime folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "features/open/open_target.h"
#include "launch_channel.h"
#include "support/test_support.h"

namespace lk {
namespace {

// When the variable is unset this is empty, and the programs would be looked for under /bin.
QString buildDir() { return qEnvironmentVariable("LARKSPEN_BUILD_DIR"); }
QString fixtureProgram() { return buildDir() + "/bin/larkspen-host-fixture"; }

// One user's session: HOME and a private runtime folder of the test's own.
struct Session {
  // The three folders match the XDG variables that env() sets, so programs find them ready.
  Session() {
    for (const char* sub : {"data", "config", "cache"}) QDir().mkpath(home.file(sub));
  }
  QProcessEnvironment env() const {
    // Starts from the real environment so that PATH and library settings survive; the inserts
    // replace what would lead to the user's own files.
    auto e = QProcessEnvironment::systemEnvironment();
    e.insert("HOME", home.path());
    e.insert("XDG_RUNTIME_DIR", runtime.path());
    e.insert("XDG_DATA_HOME", home.file("data"));
    e.insert("XDG_CONFIG_HOME", home.file("config"));
    e.insert("XDG_CACHE_HOME", home.file("cache"));
    // Lets the programs run without a display. The video test puts xcb in its place.
    e.insert("QT_QPA_PLATFORM", "offscreen");
    return e;
  }
  // These two names repeat the host's own layout under XDG_RUNTIME_DIR and must change along with
  // it.
  QString socketFolder() const { return runtime.path() + "/larkspen"; }
  QString socketPath() const { return socketFolder() + "/instance"; }

  test::TempDir home;
  test::SocketDir runtime{"larkspen/instance.lock"};
};

// A started process whose stdout is read line by line.
class Running {
public:
  // Everything is set before start(), which takes the settings over. An empty workingFolder keeps
  // the test's own folder. childSetUp runs in the child before the program is loaded, so it should
  // make only plain system calls.
  Running(const QString& program, const QStringList& args, const QProcessEnvironment& env,
          const QString& workingFolder = {}, std::function<void()> childSetUp = {}) {
    process_.setProcessEnvironment(env);
    if (!workingFolder.isEmpty()) process_.setWorkingDirectory(workingFolder);
    if (childSetUp) process_.setChildProcessModifier(childSetUp);
    process_.start(program, args);
  }
  ~Running() {
    if (process_.state() != QProcess::NotRunning) {
      // The fixture quits when its stdin ends, so closing the channel asks for an orderly exit;
      // kill() follows only after 5 s, and the last wait collects the process.
      process_.closeWriteChannel();
      if (!process_.waitForFinished(5000)) process_.kill();
      process_.waitForFinished(5000);
    }
  }

  void send(const QString& line) {
    // The newline matters: the fixture acts on a command only once its line is complete.
    process_.write((line + "\n").toUtf8());
    process_.waitForBytesWritten(5000);
  }
  // The rest of the next line that starts with `tag`; empty when the process ends or
  // none comes in time (other lines on the way are kept in `seen`).
  QString next(const QString& tag, int timeoutMs = 20000) {
    // The blank keeps a tag from matching a longer word that starts with it. Since lines are
    // trimmed, a line holding the tag alone does not match either.
    const QString prefix = tag + u' ';
    QString found;
    test::waitUntil(
        [&] {
          // Returning at the match leaves later lines buffered for the next call. Lines passed
          // over are used up: waiting for their tag afterwards does not find them, only `seen`
          // still has them. Tests must therefore ask for tags in the order they are printed.
          while (process_.canReadLine()) {
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            seen << line;
            if (found.isEmpty() && line.startsWith(prefix)) {
              found = line.mid(prefix.size());
              return true;
            }
          }
          // Gives up early once the process has ended and no full line is left, instead of sitting
          // out the timeout.
          return process_.state() == QProcess::NotRunning && !process_.canReadLine();
        },
        timeoutMs);
    return found;
  }
  // Asks the host's queue until it holds `count` paths.
  QStringList queueOf(qsizetype count) {
    QStringList queue;
    // A later launch can end before its files reach the queue, hence the repeated asking. After
    // 200 rounds the last answer is returned even if short, so the caller's comparison shows what
    // did arrive. A count of 0 accepts the first answer.
    for (int i = 0; i < 200; ++i) {
      send("queue");
      queue = list(next("queue"));
      if (queue.size() >= count) break;
    }
    return queue;
  }
  // Returns the exit code, -1 when the process is still running after the timeout, and -2 when it
  // crashed or was killed.
  int finish(int timeoutMs = 30000) {
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(timeoutMs)) return -1;
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -2;
  }
  QString errors() { return QString::fromUtf8(process_.readAllStandardError()); }
  QProcess& process() { return process_; }

  static QStringList list(const QString& json) {
    QStringList out;
    // Text that is not a JSON array gives an empty list, the same as "[]".
    for (const QJsonValue& v : QJsonDocument::fromJson(json.toUtf8()).array()) out << v.toString();
    return out;
  }

  QStringList seen;

private:
  QProcess process_;
};

// A later launch of the same user: it hands its files over and ends.
int launchAgain(const Session& s, const QStringList& args, const QString& workingFolder = {}) {
  // The launch resolves relative paths against workingFolder, not against the folder of the
  // instance.
  Running later(fixtureProgram(), args, s.env(), workingFolder);
  return later.finish();
}

TEST(HostLaunch, ALaterLaunchPushesItsFilesBehindTheQueuedOnesAsOneCall) {
  Session s;
  Running instance(fixtureProgram(), {"/old 1.mkv", "file:///old%202.mp4"}, s.env());
  // The fixture prints its role after launch.start(), so from here on a later launch finds this
  // instance. The other tests wait for the same line.
  ASSERT_EQ(instance.next("role"), "\"instance\"") << instance.errors().toStdString();
  instance.send("handler ok");
  // "%231" is "%23" followed by "1", so the path becomes "/new#1.png"; a decoder that ran twice or
  // cut at "#" would show here.
  EXPECT_EQ(launchAgain(s, {"file:///new%231.png", "/new2.mov"}), 0);
  EXPECT_EQ(Running::list(instance.next("openFiles")),
            (QStringList{"/old 1.mkv", "/old 2.mp4", "/new#1.png", "/new2.mov"}));
  // The handler accepted the push, which took the two old files along, so nothing is left to
  // fetch.
  instance.send("pending");
  EXPECT_EQ(Running::list(instance.next("pending")), QStringList{});
}

// No handler command is sent, so the later launch's files have nowhere to go but the queue.
TEST(HostLaunch, APushBeforeTheHandlerIsQueuedForTheOnePendingFilesCall) {
  Session s;
  Running instance(fixtureProgram(), {"/first.mp4"}, s.env());
  ASSERT_EQ(instance.next("role"), "\"instance\"") << instance.errors().toStdString();
  EXPECT_EQ(launchAgain(s, {"/a.mkv", "/b.mkv"}), 0);
  EXPECT_EQ(instance.queueOf(3), (QStringList{"/first.mp4", "/a.mkv", "/b.mkv"}));
  instance.send("pending");
  EXPECT_EQ(Running::list(instance.next("pending")), (QStringList{"/first.mp4", "/a.mkv", "/b.mkv"}));
  // The first pendingFiles call emptied the queue; a second one must not deliver the files again.
  instance.send("pending");
  EXPECT_EQ(Running::list(instance.next("pending")), QStringList{});
}

TEST(HostLaunch, AnErrorReplyQueuesTheBatchAgain) {
  Session s;
  Running instance(fixtureProgram(), {}, s.env());
  ASSERT_EQ(instance.next("role"), "\"instance\"") << instance.errors().toStdString();
  instance.send("handler error");
  EXPECT_EQ(launchAgain(s, {"/x.mp3"}), 0);
  // The fixture prints the call before it refuses it, so the batch is seen here although it goes
  // back to the queue.
  EXPECT_EQ(Running::list(instance.next("openFiles")), QStringList{"/x.mp3"});
  // Waits until the error reply has travelled back and the batch is queued again; otherwise the
  // next launch could overtake it.
  EXPECT_EQ(instance.queueOf(1), QStringList{"/x.mp3"});
  instance.send("handler ok");
  EXPECT_EQ(launchAgain(s, {"/y.mp3"}), 0);
  // The refused file goes ahead of the new one, and both arrive in a single call.
  EXPECT_EQ(Running::list(instance.next("openFiles")), (QStringList{"/x.mp3", "/y.mp3"}));
}

TEST(HostLaunch, DropsWebLinksAndMakesRelativePathsAbsolute) {
  Session s;
  QTemporaryDir elsewhere;
  Running instance(fixtureProgram(), {}, s.env());
  ASSERT_EQ(instance.next("role"), "\"instance\"") << instance.errors().toStdString();
  instance.send("handler ok");
  // The web link is dropped, and "sub/b.txt" becomes absolute in the later launch's folder, which
  // differs from the instance's.
  EXPECT_EQ(launchAgain(s, {"https://example.com/a.mp4", "sub/b.txt"}, elsewhere.path()), 0);
  EXPECT_EQ(Running::list(instance.next("openFiles")), QStringList{elsewhere.path() + "/sub/b.txt"});
  // Only a web link: the window comes forward, nothing is pushed.
  EXPECT_EQ(launchAgain(s, {"https://example.com/c.mp4"}), 0);
  // The test counts on the first launch's received line having been read on the way to openFiles,
  // so this one belongs to the second launch.
  EXPECT_EQ(Running::list(instance.next("received")), QStringList{});
  instance.send("pending");
  EXPECT_EQ(Running::list(instance.next("pending")), QStringList{});
  // The pending answer was read last, so `seen` covers the time after the second launch too, and
  // the one openFiles line is the first launch's.
  EXPECT_EQ(instance.seen.filter("openFiles").size(), 1);
}

TEST(HostLaunch, TheSocketFolderIsPrivateAndBadMessagesAreDropped) {
  Session s;
  Running instance(fixtureProgram(), {}, s.env());
  ASSERT_EQ(instance.next("role"), "\"instance\"") << instance.errors().toStdString();
  struct stat st {};
  // lstat does not follow links, so a symbolic link in place of the folder fails the directory
  // check.
  ASSERT_EQ(::lstat(QFile::encodeName(s.socketFolder()).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file-type bits; what remains must allow the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  // Writes bytes straight to the socket, past the framing a real launch uses, and expects the
  // connection to end without an answer.
  auto sendRaw = [&](const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(s.socketPath());
    EXPECT_TRUE(socket.waitForConnected(5000));
    socket.write(bytes);
    socket.waitForBytesWritten(5000);
    // The instance closes without taking it.
    socket.waitForReadyRead(5000);
    const QByteArray answer = socket.readAll();
    EXPECT_TRUE(answer.isEmpty()) << answer.toHex().constData();
  };
  QByteArray oversized(4, '\0');
  // A message starts with its length as four big-endian bytes. This one announces one byte more
  // than the limit and sends no body, so it has to be refused on the length alone.
  qToBigEndian<qint32>(LaunchChannel::kMaxMessageBytes + 1, oversized.data());
  sendRaw(oversized);
  QByteArray notTexts(4, '\0');
  // The length 3 matches "[1]", which is also valid JSON. Only the item's type, a number instead
  // of a text, is wrong.
  qToBigEndian<qint32>(3, notTexts.data());
  sendRaw(notTexts + "[1]");
  EXPECT_EQ(instance.queueOf(0), QStringList{});
  // The queue's answer was read after the messages were sent, and next() keeps the lines it
  // passes, so a received line printed before that answer would be in `seen`.
  EXPECT_TRUE(instance.seen.filter("received").isEmpty());
}

// The folder's mode does not stop root: the instance checks who the peer is.
TEST(HostLaunch, AnotherUsersClientDeliversNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the instance as another user";
  const uid_t nobody = 65534;
  Session s;
  // The instance runs under this uid and must be able to create its socket folder here; the home
  // folders are handed over for the same reason.
  ASSERT_EQ(::chown(QFile::encodeName(s.runtime.path()).constData(), nobody, nobody), 0);
  for (const QString& sub : {QString(), QString("data"), QString("config"), QString("cache")})
    ASSERT_EQ(::chown(QFile::encodeName(s.home.file(sub)).constData(), nobody, nobody), 0);
  ::chown(QFile::encodeName(s.home.path()).constData(), nobody, nobody);
  Running instance(fixtureProgram(), {}, s.env(), s.home.path(), [] {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. _exit leaves at once without running the test program's own exit handlers in the
    // child, and 99 marks this failure for the check below.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
  });
  const QString role = instance.next("role");
  // Some containers do not allow the switch to this uid; that says nothing about the host, so the
  // test is skipped instead of failed.
  if (role.isEmpty() && instance.finish(5000) == 99) GTEST_SKIP() << "cannot switch to uid 65534 here";
  ASSERT_EQ(role, "\"instance\"") << instance.errors().toStdString();

  QLocalSocket socket;
  socket.connectToServer(s.socketPath());
  ASSERT_TRUE(socket.waitForConnected(5000)) << socket.errorString().toStdString();
  // frame() builds a regular message, so its shape gives the instance no reason to refuse it; what
  // differs is the sender, who is root and not the instance's user.
  socket.write(LaunchChannel::frame({"/root/secret.mp4"}));
  socket.waitForBytesWritten(5000);
  socket.waitForReadyRead(5000);
  EXPECT_TRUE(socket.readAll().isEmpty());
  EXPECT_EQ(instance.queueOf(0), QStringList{});
  EXPECT_TRUE(instance.seen.filter("received").isEmpty());
}

TEST(HostLaunch, TheLaunchAfterACrashBecomesTheInstance) {
  Session s;
  {
    Running crashed(fixtureProgram(), {}, s.env());
    ASSERT_EQ(crashed.next("role"), "\"instance\"") << crashed.errors().toStdString();
    // No destructor or exit handler runs in the fixture, so nothing tidies up after it.
    crashed.process().kill();  // SIGKILL: the socket stays behind
    // Waits until the process is really gone; otherwise the next launch could still find it alive
    // and hand its files over.
    crashed.finish();
  }
  // Checks the premise: without a left-over socket the rest would test an ordinary first launch.
  ASSERT_TRUE(QFileInfo::exists(s.socketPath()));
  Running next(fixtureProgram(), {"/after.mp4"}, s.env());
  ASSERT_EQ(next.next("role"), "\"instance\"") << next.errors().toStdString();
  EXPECT_EQ(launchAgain(s, {"/later.mp4"}), 0);
  // One file came with the new instance and one through its socket, which shows that the old
  // socket was replaced by a working one.
  EXPECT_EQ(next.queueOf(2), (QStringList{"/after.mp4", "/later.mp4"}));
}

TEST(HostLaunch, LaunchesAtOnceGiveOneInstanceAndEveryFile) {
  Session s;
  constexpr int kLaunches = 4;
  std::vector<std::unique_ptr<Running>> launches;
  // The loop does not wait for any role, so the four processes compete to become the instance.
  for (int i = 0; i < kLaunches; ++i)
    launches.push_back(std::make_unique<Running>(fixtureProgram(), QStringList{QString("/f%1").arg(i)}, s.env()));
  Running* instance = nullptr;
  int forwarded = 0;
  for (auto& launch : launches) {
    // A launch that hands its files over ends without printing a role, so next() returns empty as
    // soon as it is gone.
    const QString role = launch->next("role", 30000);
    if (role == "\"instance\"") {
      EXPECT_EQ(instance, nullptr) << "a second instance";
      instance = launch.get();
    } else {
      // A fixture that printed "alone" would also land here. It keeps running, so finish() gives
      // -1 and the check fails.
      EXPECT_EQ(launch->finish(), 0) << launch->errors().toStdString();
      ++forwarded;
    }
  }
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(forwarded, kLaunches - 1);
  QStringList files = instance->queueOf(kLaunches);
  // The order in which the launches arrive is not fixed, so only the set of files is compared.
  files.sort();
  EXPECT_EQ(files, (QStringList{"/f0", "/f1", "/f2", "/f3"}));
}

// A desktop of the test's own: fixture applications and defaults, the system's MIME
// database, nothing else. GIO reads these once per process, so they are set before the
// fixture starts.
class FixtureDesktop {
public:
  FixtureDesktop() {
    QDir().mkpath(dir.file("share/applications"));
    QDir().mkpath(dir.file("home/applications"));
    QDir().mkpath(dir.file("config"));
    QDir().mkpath(dir.file("etc"));
    // env() replaces XDG_DATA_DIRS, which would hide the system's MIME database, so the link
    // brings back that part alone.
    QFile::link("/usr/share/mime", dir.file("share/mime"));
    // The script that stands in for each application appends its first argument as one line, so
    // several launches add up in the same file and can be counted.
    write("record", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened() + "'\n");
    // Without the execute permission the script could not be started as an entry's Exec command.
    QFile::setPermissions(dir.file("record"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // `code` is the field code of the Exec line: "%u" takes one URL, "%f" one local file. GIO
  // derives from it whether the application supports URIs. `mimes` is a list with ";" after each
  // type.
  void app(const QString& id, const QString& name, const QString& code, const QString& mimes) {
    write("share/applications/" + id, "[Desktop Entry]\nType=Application\nName=" + name +
                                          "\nExec=" + dir.file("record") + " " + code + "\nMimeType=" + mimes + "\n");
  }
  // The MIME index GIO reads applications by, as an installation writes it.
  void index() {
    QProcess update;
    update.start("update-desktop-database", {dir.file("share/applications")});
    // ASSERT_TRUE leaves only this function, which must return void for it; the calling test goes
    // on.
    ASSERT_TRUE(update.waitForFinished(30000)) << "update-desktop-database is missing: run scripts/install-deps";
    ASSERT_EQ(update.exitCode(), 0) << update.readAllStandardError().toStdString();
  }
  // Each call rewrites the whole file, so all defaults have to be passed together.
  void defaults(const QString& lines) { write("config/mimeapps.list", "[Default Applications]\n" + lines); }
  QProcessEnvironment env(const Session& s) const {
    // Builds on the session's environment and then points the data and config variables at this
    // desktop, so the machine's own applications and defaults stay out of the answers.
    auto e = s.env();
    e.insert("XDG_DATA_DIRS", dir.file("share"));
    e.insert("XDG_DATA_HOME", dir.file("home"));
    e.insert("XDG_CONFIG_HOME", dir.file("config"));
    e.insert("XDG_CONFIG_DIRS", dir.file("etc"));
    e.insert("XDG_CURRENT_DESKTOP", "");
    // The desktop entry's Exec must resolve for GIO to list it.
    e.insert("PATH", buildDir() + "/bin:" + e.value("PATH"));
    return e;
  }
  QString opened() const { return dir.file("opened.txt"); }
  QStringList openedUrls() const {
    QFile file(opened());
    // The file appears with the first launch, so a missing file means that nothing has been opened
    // yet.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }
  void write(const QString& name, const QString& text) {
    QFile file(dir.file(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The text reaches the disk when `file` is closed on return, before a later step reads it.
    file.write(text.toUtf8());
  }

  test::TempDir dir;
};

std::string compact(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// The fixture's answer, as compact JSON (keys sorted).
std::string answer(Running& fixture, const QString& method, const QJsonObject& args) {
  // Compact JSON contains no line breaks, so the whole call fits the fixture's one-line commands.
  fixture.send("call " + method + " " + QString::fromStdString(compact(args)));
  // The answer is parsed and written again through the same function as the expected text, so
  // spacing and key order cannot make them differ.
  return compact(QJsonDocument::fromJson(fixture.next("answer").toUtf8()).object());
}

// The fixture reports code and message for a success too, as empty texts, so they belong in the
// expected object.
std::string success(const QJsonValue& value) {
  return compact({{"kind", "success"}, {"value", value}, {"code", ""}, {"message", ""}});
}

// Builds the expected listApps answer in the given order, repeats included, and takes each display
// name from `names`.
QJsonArray apps(std::initializer_list<std::pair<const char*, bool>> entries, const QMap<QString, QString>& names) {
  QJsonArray out;
  for (const auto& [id, isDefault] : entries)
    out.append(QJsonObject{{"id", id}, {"name", names.value(id)}, {"isDefault", isDefault}});
  return out;
}

TEST(HostDesktopOpen, AnswersFromTheDesktopsApplicationDatabase) {
  Session s;
  FixtureDesktop desktop;
  const QMap<QString, QString> names{
      {"alpha.desktop", "Alpha Player"}, {"beta.desktop", "Beta Viewer"}, {"delta.desktop", "Delta Notes"}};
  desktop.app("alpha.desktop", "Alpha Player", "%u", "video/x-matroska;video/mp4;");
  desktop.app("beta.desktop", "Beta Viewer", "%f", "video/x-matroska;image/png;");  // local files only
  desktop.app("delta.desktop", "Delta Notes", "%u", "text/plain;");
  desktop.defaults("video/x-matroska=beta.desktop;\nvideo/mp4=alpha.desktop;\n");
  // The index is built from the entries, so it comes after the last app() call and before the
  // fixture starts.
  desktop.index();
  Running fixture(fixtureProgram(), {}, desktop.env(s));
  ASSERT_EQ(fixture.next("role"), "\"instance\"") << fixture.errors().toStdString();

  // Normalises to "video/x-matroska": the part after ";" is dropped and the capitals are lowered.
  const QJsonObject mkv{{"mime", "VIDEO/X-MATROSKA; x=y"}};
  const QJsonObject unknown{{"mime", "application/x-nothing-opens-this"}};
  const QJsonValue null = QJsonValue::Null;
  const std::string notAvailable =
      compact({{"kind", "error"}, {"value", null}, {"code", "not_available"}, {"message", "No mail composer"}});
  struct Case {
    const char* why;
    const char* method;
    QJsonObject args;
    std::string expected;
  };
  const Case cases[] = {
      {"capitals and parameters", "defaultApp", mkv, success("Beta Viewer")},
      {"capitals and parameters", "defaultAppId", mkv, success("beta.desktop")},
      // The type and the type of "x.mkv" are the same here: each application twice, in
      // the database's order (the application side puts the default first).
      {"both types", "listApps", QJsonObject{{"mime", "video/x-matroska"}, {"target", "link"}},
       success(
           apps({{"alpha.desktop", false}, {"beta.desktop", true}, {"alpha.desktop", false}, {"beta.desktop", true}},
                names))},
      {"one type", "listApps", QJsonObject{{"mime", "video/mp4"}}, success(apps({{"alpha.desktop", true}}, names))},
      {"nothing opens it", "defaultApp", unknown, success(null)},
      {"nothing opens it", "defaultAppId", unknown, success(null)},
      {"nothing opens it", "listApps", unknown, success(QJsonArray{})},
      {"nothing opens it", "openWithDefault", QJsonObject{{"mime", unknown["mime"]}, {"url", "https://a.example/"}},
       success(false)},
      {"no mime", "defaultApp", QJsonObject{}, success(null)},
      {"no mime", "listApps", QJsonObject{{"target", "file"}}, success(QJsonArray{})},
      {"mime not a text", "listApps", QJsonObject{{"mime", 3}}, success(QJsonArray{})},
      {"no mime", "openWithDefault", QJsonObject{{"url", "https://a.example/"}}, success(false)},
      {"ftp", "openWithDefault", QJsonObject{{"mime", "video/mp4"}, {"url", "ftp://a.example/v.mp4"}}, success(false)},
      {"not a URL", "openWithDefault", QJsonObject{{"mime", "video/mp4"}, {"url", "not a url"}}, success(false)},
      {"ftp", "openWith",
       QJsonObject{{"appId", "alpha.desktop"}, {"mime", "video/mp4"}, {"url", "ftp://a.example/v.mp4"}},
       success(false)},
      {"installed, not for the type", "openWith",
       QJsonObject{{"appId", "delta.desktop"}, {"mime", "video/mp4"}, {"url", "https://a.example/"}}, success(false)},
      {"no such app", "openWith",
       QJsonObject{{"appId", "nobody.desktop"}, {"mime", "video/mp4"}, {"url", "https://a.example/"}}, success(false)},
      {"local files only", "defaultAppRefusesWebLinks", mkv, success(true)},
      {"takes URLs", "defaultAppRefusesWebLinks", QJsonObject{{"mime", "video/mp4"}}, success(false)},
      {"no default", "defaultAppRefusesWebLinks", unknown, success(false)},
      {"no attachment", "composeEmail", QJsonObject{{"to", "a@b.c"}, {"subject", "s"}, {"body", "b"}}, notAvailable},
      {"unknown", "frobnicate", QJsonObject{},
       compact({{"kind", "notImplemented"}, {"value", null}, {"code", ""}, {"message", ""}})},
  };
  // One fixture process answers the cases in turn; the label and the method name tell which one
  // failed.
  for (const Case& c : cases) EXPECT_EQ(answer(fixture, c.method, c.args), c.expected) << c.why << ": " << c.method;

  // Opening starts the application with the one URL, and only then answers true.
  EXPECT_EQ(answer(fixture, "openWith",
                   {{"appId", "alpha.desktop"}, {"mime", "video/x-matroska"}, {"url", "https://a.example/v.mkv?t=1"}}),
            success(true));
  // The scheme check ignores case, but the text is handed on unchanged, so the capitals must turn
  // up in the recorded URL.
  EXPECT_EQ(answer(fixture, "openWithDefault", {{"mime", "video/mp4"}, {"url", "HTTPS://a.example/w.mp4"}}),
            success(true));
  // The answer true means that the application was started, not that the script has already
  // written its line, hence the wait.
  ASSERT_TRUE(test::waitUntil([&] { return desktop.openedUrls().size() >= 2; }));
  QStringList urls = desktop.openedUrls();
  // Two separate processes write the lines, so their order can vary.
  urls.sort();
  EXPECT_EQ(urls, (QStringList{"HTTPS://a.example/w.mp4", "https://a.example/v.mkv?t=1"}));
}

TEST(HostDesktopOpen, TheDesktopEntryIsOfferedForEveryAcceptedType) {
  Session s;
  FixtureDesktop desktop;
  // Uses the real desktop entry from the source tree, so the test covers the file that gets
  // installed and not a copy of its contents.
  QFile::copy(QStringLiteral(LK_HOST_SOURCE_DIR) + "/io.larkspen.larkspenapp.desktop",
              desktop.dir.file("share/applications/io.larkspen.larkspenapp.desktop"));
  desktop.index();
  Running fixture(fixtureProgram(), {}, desktop.env(s));
  ASSERT_EQ(fixture.next("role"), "\"instance\"") << fixture.errors().toStdString();
  // Looks for this application's id among the listed ones and then requires the display name to
  // match as well.
  auto offered = [&](const QString& mime) {
    const QJsonObject r =
        QJsonDocument::fromJson(QByteArray::fromStdString(answer(fixture, "listApps", {{"mime", mime}}))).object();
    for (const QJsonValue& app : r["value"].toArray()) {
      if (app["id"] == "io.larkspen.larkspenapp.desktop") return app["name"] == "Larkspen";
    }
    return false;
  };
  // The types come from the application's own table, so adding a type there without naming it in
  // the desktop entry fails here.
  for (const OpenTypeRow& row : registeredOpenTypesFor())
    EXPECT_TRUE(offered(row.type.mime)) << row.type.mime.toStdString();
  // A type outside the entry shows that the application is not simply offered for everything.
  EXPECT_FALSE(offered("application/pdf"));
  // The only video application is this one: the default the application side compares
  // with its own desktop file name, so that it plays NAS videos itself.
  EXPECT_EQ(answer(fixture, "defaultAppId", {{"mime", "video/mp4"}}), success("io.larkspen.larkspenapp.desktop"));
}

TEST(Host, StartsFromAnotherWorkingFolderAndShowsTheRootPage) {
  ASSERT_FALSE(buildDir().isEmpty());
  Session s;
  QTemporaryDir elsewhere;
  auto env = s.env();
  env.insert("LARKSPEN_HOST_PROBE", "1");
  // The program starts in an unrelated folder, so anything it looked up relative to the current
  // folder would not be found.
  Running host(buildDir() + "/bin/larkspen", {}, env, elsewhere.path());
  // Nothing tells the program to quit, so under this probe setting it has to end by itself with
  // code 0 within 60 s.
  ASSERT_EQ(host.finish(60000), 0) << host.errors().toStdString();
  const QString out = QString::fromUtf8(host.process().readAllStandardOutput());
  const QString err = host.errors();
  EXPECT_TRUE(out.contains("root: rootPage")) << out.toStdString();
  // Any QML warning (a type that did not resolve, a failed binding) fails start-up.
  EXPECT_FALSE(err.contains(".qml:")) << err.toStdString();
  // Start-up installed the bug reporter: its log store exists.
  EXPECT_TRUE(QFileInfo::exists(s.home.file("data/Larkspen/Larkspen/bugreports/logs/current.jsonl")))
      << err.toStdString();
}

TEST(Host, ClosingTheWindowEndsTheProcessAndRemovesTheSocket) {
  Session s;
  auto env = s.env();
  env.insert("LARKSPEN_HOST_PROBE", "close");
  Running host(buildDir() + "/bin/larkspen", {}, env);
  // The probe's tag carries a colon, so the prefix looked for is "root: ".
  ASSERT_EQ(host.next("root:"), "rootPage") << host.errors().toStdString();
  EXPECT_TRUE(QFileInfo::exists(s.socketPath()));
  // Only an exit with code 0 passes: finish() gives a negative number for a crash or for a window
  // that does not close.
  EXPECT_EQ(host.finish(60000), 0) << host.errors().toStdString();
  EXPECT_FALSE(QFileInfo::exists(s.socketPath()));
}

// A photo and a clip handed to the running application before sign-in: the local-file
// page gives way to the viewer with the video above it, no redirect moves them, and
// the clip plays in the application. Needs a display (the video draws through OpenGL).
TEST(Host, FilesOpenedBeforeSignInShowTheViewerAndPlayTheVideo) {
  if (qEnvironmentVariable("DISPLAY").isEmpty()) GTEST_SKIP() << "needs a display";
  Session s;
  // Both made by ffmpeg: a one-frame picture and a 20 s clip.
  const QString photo = s.home.file("a.jpg");
  const QString clip = s.home.file("clip.mp4");
  // The pictures are generated by ffmpeg's lavfi sources, so no media files need to be kept with
  // the test. The clip is long enough to be still playing while the positions are read.
  const QList<QStringList> makes = {
      {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=teal:s=64x48", "-frames:v", "1", photo},
      {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "20", "-pix_fmt", "yuv420p", clip},
  };
  for (const QStringList& args : makes) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().toStdString();
  }

  auto env = s.env();
  // The offscreen setting from the session would leave the video nothing to draw on.
  env.insert("QT_QPA_PLATFORM", "xcb");
  auto probed = env;
  probed.insert("LARKSPEN_HOST_PROBE", "routes");
  Running host(buildDir() + "/bin/larkspen", {}, probed);
  // The first stack line shows that the application is up, so the next launch meets a running
  // instance. next() returns a null text when no line came.
  ASSERT_FALSE(host.next("stack:", 60000).isNull()) << host.errors().toStdString();

  // Runs without the probe variable, as an ordinary second launch that hands over both files and
  // ends.
  Running later(buildDir() + "/bin/larkspen", {photo, clip}, env);
  ASSERT_EQ(later.finish(), 0) << later.errors().toStdString();

  QString stack;
  // Up to 100 rounds of 600 ms, about a minute in all. A round without a line keeps the last known
  // stack.
  for (int i = 0; i < 100 && !stack.contains("/media/video/local:"); ++i) {
    const QString line = host.next("stack:", 600);
    if (!line.isEmpty()) stack = line;
  }
  const QStringList pages = stack.split(u' ');
  ASSERT_GE(pages.size(), 2) << stack.toStdString() << "\n" << host.errors().toStdString();
  // The stack is printed from the bottom up: the video page must be last, with the viewer directly
  // beneath it.
  EXPECT_TRUE(pages.at(pages.size() - 1).startsWith("/media/video/local:")) << stack.toStdString();
  EXPECT_TRUE(pages.at(pages.size() - 2).startsWith("/media/viewer/local:")) << stack.toStdString();

  // The position advances; the stack stays.
  double first = -1;
  double position = -1;
  // Ends as soon as playback has moved by more than half a second: with a first position of 0.2, a
  // reading of 0.8 is enough.
  for (int i = 0; i < 150 && !(first >= 0 && position > first + 0.5); ++i) {
    bool ok = false;
    const double at = host.next("video:", 2000).toDouble(&ok);
    // An empty text from a timeout does not convert to a number, so it is not taken for position
    // 0.
    if (!ok) continue;
    // Zeros reported before playback begins are not used as the starting point.
    if (first < 0 && at > 0) first = at;
    position = at;
  }
  EXPECT_GT(position, first + 0.5) << "the clip did not play: " << host.errors().toStdString();
  // While waiting for video lines, next() passed over stack lines and kept them in `seen`. The
  // last of them is the newest stack; mid(7) cuts off "stack: ".
  for (const QString& line : host.seen)
    if (line.startsWith("stack: ")) stack = line.mid(7);
  EXPECT_TRUE(stack.split(u' ').constLast().startsWith("/media/video/local:")) << stack.toStdString();
}

// The host loads the application module at run time; it must not link it (nor the
// P2P library).
TEST(Host, DoesNotLinkTheApplicationModule) {
  QProcess ldd;
  ldd.start("ldd", {buildDir() + "/bin/larkspen"});
  ASSERT_TRUE(ldd.waitForFinished(30000));
  const QString out = QString::fromUtf8(ldd.readAllStandardOutput());
  // Confirms that ldd really listed the libraries; on empty output the two checks below would pass
  // without proving anything.
  ASSERT_TRUE(out.contains("libQt6Qml")) << out.toStdString();
  EXPECT_FALSE(out.contains("larkspen_app")) << out.toStdString();
  EXPECT_FALSE(out.contains("larkspenp2p")) << out.toStdString();
}

}  // namespace
}  // namespace lk
