/*
 * Starts the built fake-nas program as a child process and judges it from outside, by the env file
 * it writes, its HTTP answers, its console output and its exit code. The tests that expect it to
 * serve poll the env file until a wanted key appears, read addresses or settings from it, and end
 * the run with SIGTERM. Those that expect a refusal wait for the process to exit on its own. The
 * program is found through LARKSPEN_BUILD_DIR, so that variable must be set for any of this to
 * run.
 */
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>

#include <gmock/gmock.h>

#include "fakes/qt_fetch.h"
#include "support/test_support.h"

namespace lk::fakes {
namespace {

using lk::fakes::test::fetch;

// Gives an empty map while the file does not exist yet, which lets callers poll it right after
// starting the tool. Values come back raw: shell quotes are kept, and only the first '=' splits,
// so A=b=c yields "b=c" for A. If a key occurs twice, the later line wins.
QMap<QString, QString> readEnvFile(const QString& path) {
  QMap<QString, QString> out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : f.readAll().split('\n')) {
    auto eq = line.indexOf('=');
    // Skips lines without '=' (-1) and lines with an empty key (0), including the empty piece
    // after a final newline.
    if (eq > 0) out.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
  }
  return out;
}

// The exact ports 7070 and 7071 are expected further down, so nothing else may be listening on
// them at this loopback address.
TEST(FakeNasTool, WritesEnvFileServesHealthAndStopsOnSigterm) {
  lk::test::TempDir dir;
  const QString envFile = dir.file(QStringLiteral("fakes.env"));
  QProcess tool;
  tool.setProcessChannelMode(QProcess::MergedChannels);
  tool.start(qEnvironmentVariable("LARKSPEN_BUILD_DIR") + QStringLiteral("/bin/fake-nas"),
             {QStringLiteral("--host"), QStringLiteral("127.0.213.1"), QStringLiteral("--nas"), QStringLiteral("2"),
              QStringLiteral("--env-file"), envFile});
  ASSERT_TRUE(tool.waitForStarted(5000)) << tool.errorString().toStdString();

  // waitForStarted only tells that the process was launched; the key in the env file is the sign
  // that the addresses can be read. The merged output is printed if it never appears.
  ASSERT_TRUE(lk::test::waitUntil([&] {
    return readEnvFile(envFile).contains(QStringLiteral("LARKSPEN_FAKE_NAS_URLS"));
  })) << tool.readAll().toStdString();
  auto env = readEnvFile(envFile);
  const QString cloud = env.value(QStringLiteral("LARKSPEN_CLOUD_BASE"));
  EXPECT_TRUE(cloud.startsWith(QStringLiteral("http://127.0.213.1:"))) << cloud.toStdString();
  const QStringList nasUrls = env.value(QStringLiteral("LARKSPEN_FAKE_NAS_URLS")).split(u',');
  // Must stop the test on a mismatch, since both entries are indexed next.
  ASSERT_EQ(nasUrls.size(), 2);
  // The first free NAS ports, in order.
  EXPECT_EQ(nasUrls[0], QStringLiteral("http://127.0.213.1:7070"));
  EXPECT_EQ(nasUrls[1], QStringLiteral("http://127.0.213.1:7071"));

  QNetworkAccessManager nam;
  std::vector<std::string> ids;
  for (const QString& url : nasUrls) {
    auto health = fetch(nam, url.toStdString() + "/api/v1/health");
    ASSERT_EQ(health.status, 200);
    EXPECT_EQ(health.json()["status"], "ok");
    ids.push_back(health.json()["device_id"]);
  }
  EXPECT_NE(ids[0], ids[1]);
  // A folder's permissions and the members are served (they ask for a sign-in).
  for (const char* route : {"/api/v1/files/root/acl", "/api/v1/users/members"})
    EXPECT_EQ(fetch(nam, nasUrls[0].toStdString() + route).status, 401) << route;
  EXPECT_EQ(fetch(nam, cloud.toStdString() + "/v1/nothing").status, 404);
  // The browser sign-in's web login on the fake cloud, and the identity provider.
  EXPECT_EQ(env.value(QStringLiteral("LARKSPEN_WEB_LOGIN_BASE")), cloud + QStringLiteral("/login"));
  EXPECT_EQ(fetch(nam, cloud.toStdString() + "/login").status, 400);  // no port or state
  const QString identity = env.value(QStringLiteral("LARKSPEN_IDENTITY_BASE"));
  EXPECT_TRUE(identity.startsWith(QStringLiteral("http://127.0.213.1:"))) << identity.toStdString();
  EXPECT_EQ(env.value(QStringLiteral("LARKSPEN_IDENTITY_ACCOUNT_BASE")), identity);
  EXPECT_FALSE(env.value(QStringLiteral("LARKSPEN_FAKE_DEMO_PASSWORD")).isEmpty());
  // The map's tiles, generated on the fake cloud.
  const QString tiles = env.value(QStringLiteral("LARKSPEN_TILE_BASE"));
  EXPECT_EQ(tiles, cloud + QStringLiteral("/tiles"));
  const auto tile = fetch(nam, tiles.toStdString() + "/0/0/0.png");
  EXPECT_EQ(tile.status, 200);
  // The first four bytes of the PNG signature. The hex escape ends at 'P', which is not a hex
  // digit.
  EXPECT_TRUE(tile.body.startsWith("\x89PNG"));
  // The phone application's release feed, on the fake cloud.
  const QString feed = env.value(QStringLiteral("LARKSPEN_RELEASE_FEED"));
  EXPECT_EQ(feed, cloud + QStringLiteral("/feed/releases/latest"));
  const auto latest = fetch(nam, feed.toStdString());
  EXPECT_EQ(latest.status, 200);
  EXPECT_TRUE(latest.json()["tag_name"].is_string());

  tool.terminate();  // SIGTERM
  ASSERT_TRUE(tool.waitForFinished(10000));
  // Checked along with the exit code because a process killed by the signal would count as
  // CrashExit: the tool has to catch SIGTERM and return 0 itself.
  EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(tool.exitCode(), 0);
}

// The passphrase goes into the env file quoted for the shell that sources it.
TEST(FakeNasTool, DemoPassphraseIsPrintedAndRefusedWhenUnfit) {
  lk::test::TempDir dir;
  const QString envFile = dir.file(QStringLiteral("fakes.env"));
  const QString tool = qEnvironmentVariable("LARKSPEN_BUILD_DIR") + QStringLiteral("/bin/fake-nas");
  QProcess fakes;
  fakes.setProcessChannelMode(QProcess::MergedChannels);
  fakes.start(tool, {QStringLiteral("--host"), QStringLiteral("127.0.213.2"), QStringLiteral("--port"),
                     QStringLiteral("0"), QStringLiteral("--env-file"), envFile, QStringLiteral("--demo-passphrase"),
                     QStringLiteral("it's quiet 42")});
  ASSERT_TRUE(fakes.waitForStarted(5000));
  // Waits for one key and then reads another, so the passphrase has to be in the file by the time
  // the tile base is.
  ASSERT_TRUE(lk::test::waitUntil([&] { return readEnvFile(envFile).contains(QStringLiteral("LARKSPEN_TILE_BASE")); }));
  // A single quote cannot stand inside a single-quoted shell word, so it is written as close,
  // escaped quote, reopen: 'it'\''s quiet 42'. The reader does not unquote, hence the outer quotes
  // in the expected text.
  EXPECT_EQ(readEnvFile(envFile).value(QStringLiteral("LARKSPEN_FAKE_DEMO_PASSPHRASE")),
            QStringLiteral("'it'\\''s quiet 42'"));
  fakes.terminate();
  ASSERT_TRUE(fakes.waitForFinished(10000));
  // Unlike the env file, the console shows the passphrase without shell quoting. Output stays
  // readable after the process has finished.
  EXPECT_THAT(fakes.readAll().toStdString(), ::testing::HasSubstr("demo passphrase it's quiet 42"));

  // One is five characters long, the other holds an é as two UTF-8 bytes. A tool that accepted
  // either would keep serving, and the wait for its exit would time out.
  for (const char* unfit : {"short", "caf\xc3\xa9 au lait"}) {
    QProcess refused;
    refused.start(tool, {QStringLiteral("--host"), QStringLiteral("127.0.213.2"), QStringLiteral("--port"),
                         QStringLiteral("0"), QStringLiteral("--demo-passphrase"), QString::fromUtf8(unfit)});
    ASSERT_TRUE(refused.waitForFinished(10000));
    EXPECT_EQ(refused.exitCode(), 2) << unfit;
  }
}

// Phone recovery rides on the demo key record: alone it is refused.
TEST(FakeNasTool, DemoPhoneRecoveryIsAnnouncedAndNeedsThePassphrase) {
  lk::test::TempDir dir;
  const QString envFile = dir.file(QStringLiteral("fakes.env"));
  const QString tool = qEnvironmentVariable("LARKSPEN_BUILD_DIR") + QStringLiteral("/bin/fake-nas");
  const QStringList base = {QStringLiteral("--host"), QStringLiteral("127.0.213.2"), QStringLiteral("--port"),
                            QStringLiteral("0")};
  QProcess fakes;
  fakes.setProcessChannelMode(QProcess::MergedChannels);
  fakes.start(tool, base + QStringList{QStringLiteral("--env-file"), envFile, QStringLiteral("--demo-phone-recovery"),
                                       QStringLiteral("--demo-passphrase"), QStringLiteral("quiet harbour 42")});
  ASSERT_TRUE(fakes.waitForStarted(5000));
  ASSERT_TRUE(lk::test::waitUntil([&] { return readEnvFile(envFile).contains(QStringLiteral("LARKSPEN_TILE_BASE")); }));
  EXPECT_EQ(readEnvFile(envFile).value(QStringLiteral("LARKSPEN_FAKE_DEMO_PHONE_RECOVERY")), QStringLiteral("1"));
  fakes.terminate();
  ASSERT_TRUE(fakes.waitForFinished(10000));
  EXPECT_THAT(fakes.readAll().toStdString(), ::testing::HasSubstr("phone recovery on for fake-nas-1"));

  QProcess refused;
  // The same switch as above, now without a passphrase, must end in exit code 2.
  refused.start(tool, base + QStringList{QStringLiteral("--demo-phone-recovery")});
  ASSERT_TRUE(refused.waitForFinished(10000));
  EXPECT_EQ(refused.exitCode(), 2);
}

// This computer's NAS for the login screen: unclaimed, with a six-digit PIN, on the
// first port the client probes; the demo NAS after it reads as the demo account's.
TEST(FakeNasTool, UnclaimedLocalNasTakesTheFirstPortAndTheDemoNasReadsClaimed) {
  lk::test::TempDir dir;
  const QString envFile = dir.file(QStringLiteral("fakes.env"));
  QProcess tool;
  tool.setProcessChannelMode(QProcess::MergedChannels);
  tool.start(qEnvironmentVariable("LARKSPEN_BUILD_DIR") + QStringLiteral("/bin/fake-nas"),
             {QStringLiteral("--host"), QStringLiteral("127.0.213.4"), QStringLiteral("--env-file"), envFile,
              QStringLiteral("--unclaimed-local")});
  ASSERT_TRUE(tool.waitForStarted(5000));
  ASSERT_TRUE(lk::test::waitUntil([&] { return readEnvFile(envFile).contains(QStringLiteral("LARKSPEN_TILE_BASE")); }));
  const auto env = readEnvFile(envFile);
  // Used below as a single URL, so without --nas the list must hold exactly one entry.
  const std::string demoNas = env.value(QStringLiteral("LARKSPEN_FAKE_NAS_URLS")).toStdString();
  const std::string email = env.value(QStringLiteral("LARKSPEN_FAKE_DEMO_EMAIL")).toStdString();
  QNetworkAccessManager nam;
  std::string here;
  std::string out;
  ASSERT_TRUE(lk::test::waitUntil([&] {
    // readAll drains the pipe, so the pieces are collected: the announcement may arrive split over
    // several polls.
    out += tool.readAll().toStdString();
    const auto at = out.find("unclaimed NAS of this computer at ");
    // The comma ends the address. Without waiting for it, a piece cut off at "...:70" would pass
    // for the whole URL.
    if (at == std::string::npos || out.find(',', at) == std::string::npos) return false;
    // 34 is the length of the searched text with its trailing space; the two must change together.
    here = out.substr(at + 34, out.find(',', at) - at - 34);
    return true;
  }));
  const auto unclaimed = fetch(nam, here + "/api/v1/device/claim-info").json();
  EXPECT_EQ(unclaimed["status"], "unclaimed");
  EXPECT_EQ(unclaimed["claim_code"], "482913");
  const auto port = [](const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); };
  EXPECT_LT(port(here), port(demoNas));
  const auto claimed = fetch(nam, demoNas + "/api/v1/device/claim-info").json();
  EXPECT_EQ(claimed["status"], "claimed");
  EXPECT_EQ(claimed["claimed_by"], email);
  tool.terminate();
  ASSERT_TRUE(tool.waitForFinished(10000));
}

TEST(FakeNasTool, RefusesNonLoopbackHosts) {
  QProcess tool;
  tool.start(qEnvironmentVariable("LARKSPEN_BUILD_DIR") + QStringLiteral("/bin/fake-nas"),
             {QStringLiteral("--host"), QStringLiteral("0.0.0.0")});
  ASSERT_TRUE(tool.waitForFinished(10000));
  EXPECT_NE(tool.exitCode(), 0);
}

}  // namespace
}  // namespace lk::fakes
