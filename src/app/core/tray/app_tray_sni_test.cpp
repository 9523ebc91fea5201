/*
 * Runs the demo program as a separate process and examines its tray icon from outside, over D-Bus,
 * as a desktop would. The suite starts one private bus and one window manager for all its tests;
 * each test then opens its own connection, on which the fake watcher can be published, and starts
 * the demo against that bus. Results come back two ways: lines the demo prints, gathered in a
 * list, and replies to calls on the item and its menu. A test waits for the demo's "tray:" line or
 * for a registered item before it asks anything over the bus. Without a display, openbox or
 * dbus-daemon the tests are skipped.
 */
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

#include "core/tray/sni_watcher_test_fake.h"
#include "support/test_support.h"

namespace lk {
namespace {

// One entry of a dbusmenu layout: its id and label (a separator reads "|"), enabled.
struct MenuEntry {
  int id = 0;
  QString label;
  bool enabled = true;
};

// (ia{sv}av): the children of the root, one level.
QList<MenuEntry> childrenOf(const QDBusArgument& layout) {
  QList<MenuEntry> entries;
  int id = 0;
  QVariantMap props;
  // A QDBusArgument is read strictly in sequence, so every begin needs its end, and each value
  // must be taken in the order of the signature. The const reference matters: it selects the
  // overloads that read, where a non-const argument would select those that write.
  layout.beginStructure();
  layout >> id >> props;
  layout.beginArray();
  while (!layout.atEnd()) {
    QDBusVariant child;
    layout >> child;
    const QDBusArgument inner = child.variant().value<QDBusArgument>();
    MenuEntry entry;
    QVariantMap childProps;
    inner.beginStructure();
    inner >> entry.id >> childProps;
    inner.beginArray();
    // The grandchildren are not wanted, but they must be read past before the array and the
    // structure around it can be closed.
    while (!inner.atEnd()) {
      QDBusVariant ignored;
      inner >> ignored;
    }
    inner.endArray();
    inner.endStructure();
    // A dbusmenu property at its default may be left out of the reply, so a missing "visible" or
    // "enabled" counts as true. Hidden entries are dropped here and never reach the expected
    // labels.
    if (childProps.value(QStringLiteral("visible"), true).toBool()) {
      entry.label = childProps.value(QStringLiteral("type")).toString() == QLatin1String("separator")
                        ? QStringLiteral("|")
                        : childProps.value(QStringLiteral("label")).toString();
      entry.enabled = childProps.value(QStringLiteral("enabled"), true).toBool();
      entries.append(entry);
    }
  }
  layout.endArray();
  layout.endStructure();
  return entries;
}

// The tray in its own process (lk-tray-demo) under the X display, on a private
// session bus where the fake watcher stands for the desktop's tray host, with
// openbox managing the windows.
class TrayOnTheBus : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Returning here leaves address_ empty, which is what SetUp takes as the sign to skip each
    // test.
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QStandardPaths::findExecutable("openbox").isEmpty() ||
        QStandardPaths::findExecutable("dbus-daemon").isEmpty())
      return;
    bus_ = new QProcess;
    bus_->start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!bus_->waitForReadyRead(10000)) return;
    // The daemon was told to print its address on descriptor 1, its stdout, so the first line is
    // the address; trimmed() removes the newline.
    address_ = QString::fromUtf8(bus_->readLine()).trimmed();
    windows_ = new QProcess;
    windows_->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    windows_->waitForStarted();
  }
  static void TearDownTestSuite() {
    // The window manager is stopped before the bus. Either pointer can be null when the setup
    // returned early.
    for (QProcess* process : {windows_, bus_}) {
      if (!process) continue;
      process->terminate();
      process->waitForFinished(5000);
      delete process;
    }
    windows_ = bus_ = nullptr;
  }

  void SetUp() override {
    if (address_.isEmpty()) GTEST_SKIP() << "needs an X display, openbox and dbus-daemon";
    // Qt keeps its connections by name, and asking for a known name returns the existing one. The
    // counter is static, so the tests get lk-tray-test-1, lk-tray-test-2 and so on, each a fresh
    // connection.
    connection_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address_, QStringLiteral("lk-tray-test-%1").arg(++connections_)));
    ASSERT_TRUE(connection_->isConnected());
  }
  void TearDown() override {
    // A test that stopped at a failed assertion, or never asked the demo to quit, leaves it
    // running.
    if (demo_.state() != QProcess::NotRunning) {
      demo_.kill();
      demo_.waitForFinished(5000);
    }
    // Null after a skipped SetUp, since TearDown runs in that case too. The object and the name
    // are withdrawn so that the next test starts on a bus with no watcher.
    if (connection_) {
      connection_->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
      connection_->unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
      QDBusConnection::disconnectFromBus(connection_->name());
    }
  }

  void startDemo(const QStringList& args, const QString& platform, const QString& busAddress) {
    // The child keeps the rest of the environment, DISPLAY among it; only the Qt platform and the
    // bus address are replaced.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    demo_.setProcessEnvironment(env);
    // Stderr goes straight to the test's own, so Qt's warnings cannot mix with the lines read from
    // stdout.
    demo_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Only whole lines are taken. A line that arrives in two pieces stays in the buffer until the
    // signal for its second piece.
    QObject::connect(&demo_, &QProcess::readyReadStandardOutput, [this] {
      while (demo_.canReadLine()) lines_.append(QString::fromUtf8(demo_.readLine()).trimmed());
    });
    demo_.start(QStringLiteral(LK_TRAY_DEMO), args);
    ASSERT_TRUE(demo_.waitForStarted(10000));
  }
  // Matches a whole line anywhere in the list, so one that arrived before the call counts at once.
  bool saw(const QString& line, int timeoutMs = 10000) {
    return test::waitUntil([&] { return lines_.contains(line); }, timeoutMs);
  }
  bool ended(int timeoutMs = 10000) {
    return test::waitUntil([&] { return demo_.state() == QProcess::NotRunning; }, timeoutMs);
  }

  QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                    const QVariantList& args) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    // BlockWithGui keeps the event loop turning during the wait. The fake watcher lives in this
    // process, so with a plain block it could not answer the demo while the demo's reply is
    // awaited.
    return connection_->call(message, QDBus::BlockWithGui, 10000);
  }
  QVariant property(const QString& service, const QString& path, const QString& interface, const QString& name) {
    const QDBusMessage reply = call(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {interface, name});
    // An error reply or an empty one becomes an invalid variant; nothing fails at this point.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().at(0).value<QDBusVariant>().variant();
  }

  // The item's tooltip: ToolTip is (s a(iiay) s s), icon name, pictures, title, text.
  QString tooltipOf(const QString& item) {
    const QDBusArgument tip =
        property(item, kItemPath, kItemInterface, QStringLiteral("ToolTip")).value<QDBusArgument>();
    QString iconName, title, text;
    tip.beginStructure();
    tip >> iconName;
    tip.beginArray();
    // The pictures are read only to get past them, as the title comes after them in the structure.
    while (!tip.atEnd()) {
      int w = 0, h = 0;
      QByteArray bytes;
      tip.beginStructure();
      tip >> w >> h >> bytes;
      tip.endStructure();
    }
    tip.endArray();
    tip >> title >> text;
    tip.endStructure();
    return title;
  }
  QString menuPathOf(const QString& item) {
    return property(item, kItemPath, kItemInterface, QStringLiteral("Menu")).value<QDBusObjectPath>().path();
  }
  QList<MenuEntry> menuOf(const QString& item) {
    // Parent 0 is the root, depth -1 asks for all levels, and the empty list asks for every
    // property. The reply holds a revision and then the layout, hence argument 1 below.
    const QDBusMessage layout =
        call(item, menuPathOf(item), kMenuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
    if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2) {
      // ADD_FAILURE marks the test failed and carries on; an ASSERT cannot be used in a function
      // that returns a value.
      ADD_FAILURE() << layout.errorMessage().toStdString();
      return {};
    }
    return childrenOf(layout.arguments().at(1).value<QDBusArgument>());
  }
  static QStringList labelsOf(const QList<MenuEntry>& entries) {
    QStringList seen;
    for (const MenuEntry& e : entries) seen.append(e.label + (e.enabled ? "" : "(off)"));
    return seen;
  }
  // The first item that registers with the watcher.
  QString registeredItem() {
    // On a timeout the test is marked failed and value(0) gives an empty string, where at(0) would
    // go out of range.
    EXPECT_TRUE(test::waitUntil([&] { return !watcher_.registeredItems().isEmpty(); }, 10000));
    return watcher_.registeredItems().value(0);
  }

  static inline const QString kItemPath = QStringLiteral("/StatusNotifierItem");
  static inline const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
  static inline const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

  static inline QProcess* bus_ = nullptr;
  static inline QProcess* windows_ = nullptr;
  static inline QString address_;
  static inline int connections_ = 0;
  std::unique_ptr<QDBusConnection> connection_;
  test::FakeStatusNotifierWatcher watcher_;
  QProcess demo_;
  QStringList lines_;
};

TEST_F(TrayOnTheBus, TheItemRegistersAndItsMenuOpensAndQuits) {
  // The watcher is up before the demo starts, so the demo's first attempt already finds a tray.
  ASSERT_TRUE(watcher_.start(*connection_));
  startDemo({QStringLiteral("--pairs=paused,syncing"), QStringLiteral("--minimised")}, QStringLiteral("xcb"), address_);
  ASSERT_TRUE(saw(QStringLiteral("tray:1"))) << lines_.join('\n').toStdString();
  const QString item = registeredItem();

  // Qt puts the tooltip in the title.
  EXPECT_EQ(tooltipOf(item), QStringLiteral("Larkspen Sync \u2014 syncing"));

  // The menu's layout: labels, order, enabled.
  const QList<MenuEntry> entries = menuOf(item);
  // One pair of the two is paused, which is enough for "Resume All", while the tooltip says
  // syncing, as that state outranks paused.
  EXPECT_EQ(labelsOf(entries), (QStringList{"Open Larkspen", "|", "Sync Now", "Resume All", "|", "Quit"}));

  // A click (Activate) shows the minimised window and raises it; the tray asks for the
  // focus too, but whether it gets it is the window manager's call (openbox's
  // focus-stealing rules refuse it now and then under load).
  ASSERT_TRUE(saw(QStringLiteral("state:1"))) << lines_.join('\n').toStdString();  // minimised
  call(item, kItemPath, kItemInterface, QStringLiteral("Activate"), {0, 0});
  EXPECT_TRUE(saw(QStringLiteral("state:0"))) << lines_.join('\n').toStdString();

  // Quit closes the window: the process ends with status 0.
  ASSERT_FALSE(entries.isEmpty());
  // Menu ids are handed out by the demo, so the id is taken from the layout just read, where Quit
  // is the last entry.
  const int quitId = entries.last().id;
  // Event takes an int, a string, a variant and an unsigned int. The QDBusVariant wrapper and the
  // 0u give the last two their types on the wire; a bare 0 would be sent as a signed int and not
  // match.
  call(item, menuPathOf(item), kMenuInterface, QStringLiteral("Event"),
       {quitId, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QVariant(0))), 0u});
  ASSERT_TRUE(ended()) << lines_.join('\n').toStdString();
  EXPECT_EQ(demo_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(demo_.exitCode(), 0);
}

// No pairs: the tooltip says so, and the pair actions are off over the bus too.
TEST_F(TrayOnTheBus, WithoutPairsThePairActionsAreOff) {
  ASSERT_TRUE(watcher_.start(*connection_));
  startDemo({}, QStringLiteral("xcb"), address_);
  ASSERT_TRUE(saw(QStringLiteral("tray:1"))) << lines_.join('\n').toStdString();
  const QString item = registeredItem();
  EXPECT_EQ(tooltipOf(item), QStringLiteral("Larkspen Sync \u2014 no folders paired"));
  // With no pair paused the label is "Pause All", even though the entry is off.
  EXPECT_EQ(labelsOf(menuOf(item)),
            (QStringList{"Open Larkspen", "|", "Sync Now(off)", "Pause All(off)", "|", "Quit"}));
}

// A desktop whose tray comes up after the application: the icon appears once the
// watcher's name does, and the missing tray was logged once.
TEST_F(TrayOnTheBus, AWatcherThatStartsLateGetsTheIcon) {
  // No watcher is started yet, so init has to fail first; the test depends on this order.
  startDemo({QStringLiteral("--pairs=paused,syncing")}, QStringLiteral("xcb"), address_);
  ASSERT_TRUE(saw(QStringLiteral("tray:0"))) << lines_.join('\n').toStdString();
  const QString missing = QStringLiteral(
      "log:AppTray: init failed, continuing without a tray icon: no system tray is available on this desktop");
  // No wait is needed: init logs this line before the demo prints "tray:0", which has been seen
  // already.
  EXPECT_TRUE(lines_.contains(missing)) << lines_.join('\n').toStdString();

  ASSERT_TRUE(watcher_.start(*connection_));
  const QString item = registeredItem();
  ASSERT_FALSE(item.isEmpty()) << lines_.join('\n').toStdString();
  // Polled, because the item registers when the icon goes up and the first refresh, which sets
  // this text, comes after it.
  EXPECT_TRUE(test::waitUntil([&] { return tooltipOf(item) == QStringLiteral("Larkspen Sync \u2014 syncing"); }));
  EXPECT_EQ(labelsOf(menuOf(item)), (QStringList{"Open Larkspen", "|", "Sync Now", "Resume All", "|", "Quit"}));
  // Counted after the icon is up, so a later attempt that logged the line again would show as 2.
  EXPECT_EQ(lines_.count(missing), 1);
}

// Without a watcher (and without an XEmbed tray), and offscreen: the init line, no
// icon, and the application goes on.
TEST_F(TrayOnTheBus, WithoutAWatcherOrOffscreenTheAppGoesOnWithoutAnIcon) {
  for (const QString& platform : {QStringLiteral("xcb"), QStringLiteral("offscreen")}) {
    lines_.clear();
    // The demo closes its only window after init, which ends its event loop; a clean exit shows
    // that the missing tray did not stop the application.
    startDemo({QStringLiteral("--close-after-init")}, platform, address_);
    ASSERT_TRUE(ended()) << lines_.join('\n').toStdString();
    EXPECT_TRUE(
        lines_.contains(QStringLiteral("log:AppTray: init failed, continuing without a tray icon: "
                                       "no system tray is available on this desktop")))
        << platform.toStdString() << ": " << lines_.join('\n').toStdString();
    EXPECT_TRUE(lines_.contains(QStringLiteral("tray:0"))) << platform.toStdString();
    EXPECT_EQ(demo_.exitCode(), 0) << platform.toStdString();
    EXPECT_TRUE(watcher_.registeredItems().isEmpty());
    // startDemo connects a new reader in each round, so the old one is dropped to leave one per
    // run.
    QObject::disconnect(&demo_, nullptr, nullptr, nullptr);
  }
}

}  // namespace
}  // namespace lk
