#include "core/storage/libsecret_storage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include "core/storage/refusal_remembering_storage.h"
#include "support/test_support.h"

// GLib's headers use "signals" as a field name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

// These tests run the real backend against a real Secret Service: each one re-runs
// itself inside a private session bus (dbus-run-session with a bus configuration
// that activates nothing) with its own HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR, and
// with gnome-keyring unlocked from standard input where the test needs a service.

namespace lk {
namespace {

// QStringLiteral cannot sit in a brace initializer inside a coroutine (GCC 12).
QString u8s(const char* text) { return QString::fromUtf8(text); }

using namespace secure_storage_status;

constexpr const char* kInnerMarker = "LK_KEYRING_TEST_INNER";

bool isInner() { return qEnvironmentVariableIsSet(kInnerMarker); }

const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Runs the current test again inside a private session; gives its exit code.
int rerunInSession(bool withKeyring, QString* output) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString filter =
      QStringLiteral("%1.%2").arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
  test::TempDir dir;
  const QString home = dir.file(QStringLiteral("home"));
  const QString data = dir.file(QStringLiteral("home/.local/share"));
  // The bus socket (dbus-<10 characters>) and the keyring's (keyring/control…) go
  // here: the build tree may lie too deep for a socket path.
  const test::SocketDir sockets(QStringLiteral("dbus-0123456789"));
  const QString runtime = sockets.path();
  QDir().mkpath(data);
  QFile config(dir.file(QStringLiteral("bus.conf")));
  if (!config.open(QIODevice::WriteOnly)) return -1;
  config.write(QString::fromLatin1(kBusConfig).arg(runtime).toUtf8());
  config.close();

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kInnerMarker), QStringLiteral("1"));
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("XDG_DATA_HOME"), data);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  env.remove(QStringLiteral("DISPLAY"));

  const QString script =
      withKeyring
          // The daemon forks before it owns its name on the bus: wait for the name.
          ? QStringLiteral(
                "printf %s test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
                "|| exit 90; for i in $(seq 1 100); do dbus-send --session --print-reply "
                "--dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                "string:org.freedesktop.secrets 2>/dev/null | grep -q true && exec \"$@\"; sleep 0.05; "
                "done; exit 91")
          : QStringLiteral("exec \"$@\"");
  QProcess process;
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--"), QStringLiteral("sh"),
                 QStringLiteral("-c"), script, QStringLiteral("sh"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=") + filter});
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished();
    *output = QString::fromLocal8Bit(process.readAll()) + QStringLiteral("\n(timed out)");
    return -1;
  }
  *output = QString::fromLocal8Bit(process.readAll());
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

#define RUN_INSIDE_SESSION(withKeyring)                                         \
  if (!isInner()) {                                                             \
    QString output;                                                             \
    EXPECT_EQ(rerunInSession(withKeyring, &output), 0) << output.toStdString(); \
    return;                                                                     \
  }

QCoro::Task<void> roundTrip() {
  LibsecretStorage storage(u8s("LarkspenTest"));
  LibsecretStorage other(u8s("LarkspenOther"));
  const QString key = u8s("nas_access_token.dev 1/ü");
  const QString value = u8s("tök€n \"quoted\"\nline");

  {
    const auto got = co_await storage.read(key);
    EXPECT_EQ(got, std::nullopt);
  }
  co_await storage.write(key, value);
  co_await storage.write(u8s("theme_mode"), u8s("dark"));
  co_await storage.write(u8s("theme_mode"), u8s("light"));
  co_await other.write(u8s("theme_mode"), u8s("other service"));
  {
    const auto got = co_await storage.read(key);
    EXPECT_EQ(got, value);
  }

  // A second instance sees what the first stored; another service name stays apart.
  LibsecretStorage again(u8s("LarkspenTest"));
  const auto all = co_await again.readAll();
  EXPECT_EQ(all, (QMap<QString, QString>{{key, value}, {u8s("theme_mode"), u8s("light")}}));
  {
    const auto got = co_await other.read(u8s("theme_mode"));
    EXPECT_EQ(got, u8s("other service"));
  }

  co_await storage.remove(key);
  co_await storage.remove(u8s("never written"));
  {
    const auto got = co_await storage.read(key);
    EXPECT_EQ(got, std::nullopt);
  }
  const QMap<QString, QString> remaining = co_await storage.readAll();
  const QStringList left = remaining.keys();
  EXPECT_EQ(left, QStringList{u8s("theme_mode")});

  // Through the wrapper the application uses.
  RefusalRememberingStorage wrapped(std::make_shared<LibsecretStorage>(u8s("LarkspenTest")));
  co_await wrapped.write(u8s("cached_connection_profile"), u8s("{}"));
  {
    const auto got = co_await wrapped.read(u8s("cached_connection_profile"));
    EXPECT_EQ(got, u8s("{}"));
  }
  EXPECT_FALSE(wrapped.refused());
}

TEST(LibsecretStorage, WritesReadsListsAndDeletesInARealSecretService) {
  RUN_INSIDE_SESSION(true);
  test::runTask(roundTrip(), 60000);
}

QCoro::Task<void> withoutService() {
  LibsecretStorage storage(u8s("LarkspenTest"));
  int status = 0;
  try {
    co_await storage.read(u8s("k"));
  } catch (const SecureStorageError& error) {
    status = error.status();
  }
  EXPECT_EQ(status, kNoService);

  QStringList console;
  RefusalRememberingStorage wrapped(std::make_shared<LibsecretStorage>(u8s("LarkspenTest")),
                                    [&console](const QString& line) { console << line; });
  {
    const auto got = co_await wrapped.read(u8s("k"));
    EXPECT_EQ(got, std::nullopt);
  }
  EXPECT_TRUE(wrapped.refused());
  EXPECT_EQ(console.size(), 1);
}

TEST(LibsecretStorage, NoSecretServiceOnTheBusIsARefusal) {
  RUN_INSIDE_SESSION(false);
  test::runTask(withoutService(), 60000);
}

// Locks the default collection, as a screen lock would.
bool lockDefaultCollection() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (!service) {
    g_clear_error(&error);
    return false;
  }
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  bool locked = false;
  if (collection) {
    GList* objects = g_list_append(nullptr, collection);
    locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) > 0;
    g_list_free(objects);
    g_object_unref(collection);
  }
  g_clear_error(&error);
  g_object_unref(service);
  return locked;
}

QCoro::Task<void> lockedCollection() {
  LibsecretStorage storage(u8s("LarkspenTest"));
  co_await storage.write(u8s("k"), u8s("v"));
  EXPECT_TRUE(lockDefaultCollection());
  // No prompter answers on this bus: the unlock is dismissed and the item stays locked.
  int status = 0;
  try {
    co_await storage.read(u8s("k"));
  } catch (const SecureStorageError& error) {
    status = error.status();
  }
  EXPECT_EQ(status, kLocked);
  RefusalRememberingStorage wrapped(std::make_shared<LibsecretStorage>(u8s("LarkspenTest")));
  const auto all = co_await wrapped.readAll();
  EXPECT_TRUE(all.isEmpty());
  EXPECT_TRUE(wrapped.refused());
}

TEST(LibsecretStorage, ALockedCollectionThatStaysLockedIsARefusal) {
  RUN_INSIDE_SESSION(true);
  test::runTask(lockedCollection(), 60000);
}

}  // namespace
}  // namespace lk
