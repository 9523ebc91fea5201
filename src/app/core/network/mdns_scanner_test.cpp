/*
 * Runs the scanner against a scripted client on virtual time. Each test fills the shared script
 * with announcements or failures, scans, and checks the devices. The script also counts starts and
 * stops, and the timers show how long an empty scan takes and whether a timer is left over.
 */
#include "core/network/mdns_scanner.h"

#include <gtest/gtest.h>

#include "core/network/fake_mdns_client.h"
#include "support/test_support.h"

namespace lk {
namespace {

const QString kService = QString::fromLatin1(MdnsScanner::kServiceType);

struct MdnsScannerTest : ::testing::Test {
  test::VirtualTimerSource timers;
  std::shared_ptr<FakeMdnsClient::Script> script = std::make_shared<FakeMdnsClient::Script>();
  // Declared after timers and script because its initializer uses both, and members are
  // initialized in declaration order.
  MdnsScanner scanner{FakeMdnsClient::factory(timers, script)};

  // An instance with SRV host "<instance>-host", port and TXT; an address unless empty.
  void announce(const QString& instance, const QString& txt, const QString& address, quint16 port = 7070) {
    // The PTR answer points to this full name, and SRV and TXT are scripted under it; the host
    // name then links SRV to A, the same chain the scanner follows.
    const QString full = instance + QStringLiteral("._larkspen._tcp.local");
    const QString host = instance + QStringLiteral("-host.local");
    script->add({kService, MdnsRecordType::PTR, full, 0, {}, {}});
    script->add({full, MdnsRecordType::SRV, host, port, {}, {}});
    script->add({full, MdnsRecordType::TXT, {}, 0, txt, {}});
    if (!address.isEmpty()) script->add({host, MdnsRecordType::A, {}, 0, {}, address});
  }

  QList<NasDevice> scan() { return test::runTaskVirtual(scanner.scan(), timers); }
};

TEST_F(MdnsScannerTest, ParsesTxtCases) {
  struct Case {
    QString txt;
    QString id, name;
    bool claimed;
    NasPlatform platform;
  };
  // The last case needs three rules at once: the later device_id replaces the earlier, "junk" has
  // no equals sign and is dropped, and the empty name is kept instead of the default.
  const Case cases[] = {
      {"device_id=abc, name = Office NAS ;status=active", "abc", "Office NAS", true, NasPlatform::desktop},
      {"device_id=abc\nplatform=pi5", "abc", "Larkspen NAS", false, NasPlatform::pi},
      {"device_id=abc\tname=a=b\rstatus=ACTIVE", "abc", "a=b", false, NasPlatform::desktop},
      {"device_id=old;device_id=new;junk;name=", "new", "", false, NasPlatform::desktop},
  };
  for (const Case& c : cases) {
    *script = {};
    announce(QStringLiteral("one"), c.txt, QStringLiteral("192.168.1.10"), 7073);
    const QList<NasDevice> devices = scan();
    ASSERT_EQ(devices.size(), 1) << c.txt.toStdString();
    EXPECT_EQ(devices[0].id, c.id);
    EXPECT_EQ(devices[0].name, c.name);
    EXPECT_EQ(devices[0].claimed, c.claimed);
    EXPECT_EQ(devices[0].platform, c.platform);
    EXPECT_EQ(devices[0].ip, QStringLiteral("192.168.1.10"));
    EXPECT_EQ(devices[0].port, 7073);
    EXPECT_TRUE(devices[0].online);
  }
}

TEST_F(MdnsScannerTest, SkipsIncompleteInstancesAndDeduplicatesById) {
  announce(QStringLiteral("first"), QStringLiteral("device_id=dup,name=First"), QStringLiteral("10.0.0.1"));
  announce(QStringLiteral("no-address"), QStringLiteral("device_id=x"), {});
  // The blank id is trimmed to empty, which counts the same as a missing one.
  announce(QStringLiteral("no-id"), QStringLiteral("name=Nameless;device_id= "), QStringLiteral("10.0.0.2"));
  announce(QStringLiteral("other"), QStringLiteral("device_id=other"), QStringLiteral("10.0.0.3"));
  announce(QStringLiteral("failing"), QStringLiteral("device_id=f"), QStringLiteral("10.0.0.4"));
  script->fail(QStringLiteral("failing._larkspen._tcp.local"), MdnsRecordType::TXT);
  announce(QStringLiteral("second"), QStringLiteral("device_id=dup,name=Second"), QStringLiteral("10.0.0.5"));

  const QList<NasDevice> devices = scan();
  // Of six announcements three resolve: first, other and second. The two that share the id dup
  // merge into one.
  ASSERT_EQ(devices.size(), 2);
  EXPECT_EQ(devices[0].id, QStringLiteral("dup"));
  EXPECT_EQ(devices[0].name, QStringLiteral("Second"));  // the later record at the first place
  EXPECT_EQ(devices[0].ip, QStringLiteral("10.0.0.5"));
  EXPECT_EQ(devices[1].id, QStringLiteral("other"));
  EXPECT_EQ(script->stops, 1);
}

TEST_F(MdnsScannerTest, EmptyNetworkTakesOneWindowAndNoDaemonIsEmptyNotError) {
  EXPECT_TRUE(scan().isEmpty());
  EXPECT_EQ(timers.monotonicMs(), MdnsClient::kLookupWindowMs);

  script->failStart = true;
  announce(QStringLiteral("one"), QStringLiteral("device_id=abc"), QStringLiteral("10.0.0.1"));
  EXPECT_TRUE(scan().isEmpty());
  // The failed attempt counts as well: one start for the empty scan and one here.
  EXPECT_EQ(script->starts, 2);
  EXPECT_EQ(timers.pendingCount(), 0);
}

TEST_F(MdnsScannerTest, PtrFailureEndsBrowsingEmpty) {
  announce(QStringLiteral("one"), QStringLiteral("device_id=abc"), QStringLiteral("10.0.0.1"));
  // Only the browse fails; the other records stay scripted but are not asked for.
  script->fail(kService, MdnsRecordType::PTR);
  EXPECT_TRUE(scan().isEmpty());
}

}  // namespace
}  // namespace lk
