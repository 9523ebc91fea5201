/*
 * Pins down how an account card and its parts turn into text and back. Most card tests start from
 * threeNases(), built out of entry(), and compare a card after a round trip through the document
 * form or the cache form, or check exact bytes. The two forms differ on purpose: pending marks and
 * an active id without an entry come back from the cache form but not from the document form.
 * Further tests cover CardTime parsing and zones, which entry changes hasSameData notices,
 * candidate URLs, and avatar decoding.
 */
#include "core/account/account_card.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include "core/utils/json/json_read.h"

namespace lk {
namespace {

// The last-seen time has a part finer than a millisecond (.123456), so a round trip that kept
// milliseconds alone would break the equality checks.
CardNasEntry entry(const char* id, const char* role = "member") {
  CardNasEntry e;
  e.deviceId = QString::fromLatin1(id);
  e.name = QStringLiteral("NAS ") + e.deviceId;
  e.role = QString::fromLatin1(role);
  e.lan.ips = {QStringLiteral("192.0.2.10")};
  e.lastSeen = CardTime::fromMicros(1'767'225'600'123'456);  // 2026-01-01T00:00:00.123456Z
  return e;
}

// The ids are deliberately out of alphabetical order, which exposes any step that sorts keys. The
// active NAS is the second entry, so a reader that simply took the first one would be caught as
// well.
AccountCard threeNases() {
  AccountCard card;
  CardProfile profile;
  profile.displayName = QStringLiteral("Ada");
  profile.email = QStringLiteral("ada@example.com");
  profile.avatarB64 = QStringLiteral("AAEC");
  profile.updatedAt = CardTime::fromMicros(1'767'225'600'000'000);
  card.profile = profile;
  CardNasEntry zeta = entry("zeta", "admin");
  zeta.registryKey = QStringLiteral("reg-z");
  zeta.p2p.enabled = true;
  zeta.p2p.publicKey = QStringLiteral("pk");
  card.nases = {zeta, entry("alpha"), entry("mid")};
  card.activeDeviceId = QStringLiteral("alpha");
  return card;
}

QStringList ids(const AccountCard& card) {
  QStringList out;
  for (const CardNasEntry& e : card.nases) out.append(e.deviceId);
  return out;
}

TEST(AccountCardTest, DocumentFormKeepsOrderProfileAndActiveNas) {
  const AccountCard card = threeNases();
  const QByteArray text = card.toDocJson().toText();
  const AccountCard back = AccountCard::fromDocJson(text);
  EXPECT_EQ(ids(back), (QStringList{"zeta", "alpha", "mid"}));
  EXPECT_EQ(back, card);
  // The active NAS travels as the top-level connection profile, not as a key of its own.
  EXPECT_FALSE(text.contains("active_device_id"));
  // The leading comma shows that the active NAS's fields follow earlier keys of the same object,
  // and the name "NAS alpha" shows that they were filled from the alpha entry.
  EXPECT_TRUE(text.contains(R"(,"device_id":"alpha","device_name":"NAS alpha","lan":)"));
}

TEST(AccountCardTest, ObjectsAreWrittenWithTheirKeysInFormatOrder) {
  AccountCard card = threeNases();
  card.nases = {card.nases.first()};
  card.nases[0].tombstoneKind = QStringLiteral("reset");
  card.nases[0].pendingSync = true;
  // With one entry left, "alpha" would be a dangling id. The cache form keeps such an id, so
  // leaving it set would add text that the expected cache bytes below do not have.
  card.activeDeviceId.reset();
  // The closing brace of the entry is left off so that both expectations can share this text: the
  // document form closes it at once, while the cache form first appends pending_sync. last_seen
  // shows six decimals because its microseconds are not whole milliseconds; updated_at in the
  // profile shows three.
  const QByteArray entryText =
      R"({"name":"NAS zeta","role":"admin","lan":{"ips":["192.0.2.10"],"port":7070,"healthy":false},)"
      R"("cloudflare":{"enabled":false,"url":"","healthy":false},"last_seen":"2026-01-01T00:00:00.123456Z",)"
      R"("registry_key":"reg-z","tombstone_kind":"reset","custom_domain":{"domain":"","enabled":false,"healthy":false},)"
      R"("p2p":{"enabled":true,"public_key":"pk","cert_fingerprint":"","signal_key":""})";
  const QByteArray profileText =
      R"("profile":{"display_name":"Ada","email":"ada@example.com","phone":"","avatar_b64":"AAEC",)"
      R"("updated_at":"2026-01-01T00:00:00.000Z"})";
  EXPECT_EQ(card.toDocJson().toText(),
            QByteArray(R"({"schema":2,)") + profileText + R"(,"nases":{"zeta":)" + entryText + "}}}");
  EXPECT_EQ(card.toCacheJson().toText(), QByteArray(R"({"schema":2,)") + profileText + R"(,"nases":{"zeta":)" +
                                             entryText + R"(,"pending_sync":true}}})");
}

TEST(AccountCardTest, DanglingActiveIdAndPendingMarksSurviveOnlyTheCacheForm) {
  // Index 1 is alpha, and "gone" matches none of the three entries. The document form has no entry
  // from which to write a connection profile for it, so the id reads back as unset, while the
  // cache form returns a card equal to the original.
  AccountCard card = threeNases();
  card.activeDeviceId = QStringLiteral("gone");
  card.nases[1].pendingSync = true;
  const AccountCard viaDoc = AccountCard::fromDocJson(card.toDocJson().toText());
  EXPECT_EQ(viaDoc.activeDeviceId, std::nullopt);
  EXPECT_FALSE(viaDoc.nases[1].pendingSync);
  const AccountCard viaCache = AccountCard::fromCacheJson(card.toCacheJson().toText());
  EXPECT_EQ(viaCache, card);
}

TEST(AccountCardTest, ReadsWhatOtherWritersLeave) {
  const AccountCard card = AccountCard::fromDocJson(
      R"({"schema":2,"nases":{"b":"text","a":{"name":5,"registry_key":"","tombstone_kind":"","pending_sync":"true",)"
      R"("last_seen":null},"c":7,"d":{"pending_sync":true,"tombstone_kind":"uninstall"}},"profile":[1],"device_id":"a"})");
  // "b" holds a string and "c" a number, so neither becomes an entry; "a" and "d" are objects and
  // keep their order.
  ASSERT_EQ(ids(card), (QStringList{"a", "d"}));
  // Wrong types directly inside an entry are tolerated: the number 5 as a name reads as empty, and
  // the string "true" does not set the pending mark. Empty strings for the registry key and
  // tombstone read as unset, not as present but empty.
  EXPECT_EQ(card.nases[0].name, QString());
  EXPECT_EQ(card.nases[0].registryKey, std::nullopt);
  EXPECT_EQ(card.nases[0].tombstoneKind, std::nullopt);
  EXPECT_FALSE(card.nases[0].pendingSync);
  EXPECT_EQ(card.nases[0].lastSeen, CardTime());
  EXPECT_TRUE(card.nases[1].pendingSync);
  EXPECT_EQ(card.nases[1].tombstoneKind, QStringLiteral("uninstall"));
  EXPECT_EQ(card.profile, std::nullopt);
  EXPECT_EQ(card.activeDeviceId, QStringLiteral("a"));
  // A block with a mistyped value is a document the readers refuse.
  EXPECT_THROW(AccountCard::fromDocJson(R"({"schema":2,"nases":{"a":{"lan":{"port":"x"}}}})"), JsonFormatError);
  // The root has to be an object; an array is refused outright instead of being read as an empty
  // card.
  EXPECT_THROW(AccountCard::fromDocJson("[]"), JsonFormatError);
}

TEST(AccountCardTest, LegacyDocumentIsOneActiveAdminEntry) {
  const AccountCard card = AccountCard::fromDocJson(
      R"({"device_id":"old","device_name":"Attic","lan":{"ips":["127.0.0.1","192.0.2.5","::1"],"port":7071}})");
  ASSERT_EQ(card.nases.size(), 1);
  EXPECT_EQ(card.nases[0].deviceId, QStringLiteral("old"));
  EXPECT_EQ(card.nases[0].role, QStringLiteral("admin"));
  EXPECT_EQ(card.nases[0].lan.ips, QStringList{QStringLiteral("192.0.2.5")});
  EXPECT_EQ(card.nases[0].lastSeen, CardTime());
  EXPECT_EQ(card.nases[0].registryKey, std::nullopt);
  EXPECT_EQ(card.activeDeviceId, QStringLiteral("old"));
  EXPECT_EQ(card.profile, std::nullopt);
}

TEST(CardTimeTest, ReadsEveryFormAndWritesUtc) {
  // Text without a zone is read as local time, so its expected value is computed with the zone of
  // the machine running the test; a fixed string would fail outside one zone.
  const auto local = [](int h, int m, int s, int ms) {
    return CardTime(QDateTime(QDate(2026, 3, 1), QTime(h, m, s, ms), Qt::LocalTime)).toText();
  };
  struct Case {
    QString text;
    QString written;
  };
  // Offsets are subtracted to reach UTC: 09:30:05+05:30 becomes 04:00:05, and 09:30:05.5-0100
  // becomes 10:30:05.500. A seventh decimal is cut, not rounded, so .1234567 gives .123456.
  // Unreadable text and impossible dates fall back to the epoch. So does 0001-01-01T00:00+07,
  // which lands in year 0, whereas 07:00+07 lands exactly on the first writable instant.
  const Case cases[] = {
      {"2026-03-01T09:30:05.123Z", "2026-03-01T09:30:05.123Z"},
      {"2026-03-01T09:30:05Z", "2026-03-01T09:30:05.000Z"},
      {"2026-03-01 09:30:05Z", "2026-03-01T09:30:05.000Z"},
      {"2026-03-01T09:30:05+05:30", "2026-03-01T04:00:05.000Z"},
      {"2026-03-01T09:30:05.5-0100", "2026-03-01T10:30:05.500Z"},
      {"2026-03-01T09:30:05.123456Z", "2026-03-01T09:30:05.123456Z"},
      {"2026-03-01T09:30:05.1234567Z", "2026-03-01T09:30:05.123456Z"},
      {"2026-03-01T09:30:05.120000Z", "2026-03-01T09:30:05.120Z"},
      {"2026-03-01T09:30:05", local(9, 30, 5, 0)},
      {"2026-03-01", local(0, 0, 0, 0)},
      {"garbage", "1970-01-01T00:00:00.000Z"},
      {"2026-02-30T00:00:00Z", "1970-01-01T00:00:00.000Z"},
      {"2026-03-01T25:00:00Z", "1970-01-01T00:00:00.000Z"},
      {"", "1970-01-01T00:00:00.000Z"},
      // An offset that carries the instant out of the years the text can write.
      {"0001-01-01T00:00+07", "1970-01-01T00:00:00.000Z"},
      {"9999-12-31T23:00-07", "1970-01-01T00:00:00.000Z"},
      {"0001-01-01T07:00+07", "0001-01-01T00:00:00.000Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(CardTime::parse(c.text).toText(), c.written);
  }
  // A time read back from its text is the same instant, microseconds included.
  const CardTime precise = CardTime::parse(QStringLiteral("1999-12-31T23:59:59.999999Z"));
  EXPECT_EQ(CardTime::parse(precise.toText()), precise);
  // QDateTime holds milliseconds, so .999999 arrives as 999 and is not rounded up into the next
  // second.
  EXPECT_EQ(precise.toDateTime(), QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
}

TEST(CardTimeTest, KeepingTheZoneWritesTimesAsHeld) {
  struct Case {
    QString text;
    bool utc;
    QString written;
  };
  // Text without a zone stays local and is written back without a "Z". An explicit offset is not
  // kept as such: 14:07:09+01:00 is held as UTC and written as 13:07:09.000Z.
  const Case cases[] = {
      {"2026-03-05T14:07:09.123", false, "2026-03-05T14:07:09.123"},
      {"2026-03-05T14:07:09.123456", false, "2026-03-05T14:07:09.123456"},
      {"2026-03-05", false, "2026-03-05T00:00:00.000"},
      {"2026-03-05T14:07:09Z", true, "2026-03-05T14:07:09.000Z"},
      {"2026-03-05T14:07:09+01:00", true, "2026-03-05T13:07:09.000Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const std::optional<CardTime> time = CardTime::tryParseKeepingZone(c.text);
    ASSERT_TRUE(time.has_value());
    EXPECT_EQ(time->utc, c.utc);
    EXPECT_EQ(time->toText(), c.written);
    EXPECT_TRUE(CardTime::tryParseKeepingZone(time->toText())->isIdenticalTo(*time));
    // The card's own reading stays UTC whatever the text.
    EXPECT_TRUE(CardTime::parse(c.text).utc);
  }
  // Here a failed parse is reported as no value, where parse() would return the epoch.
  EXPECT_EQ(CardTime::tryParseKeepingZone(QStringLiteral("2026-02-30")), std::nullopt);
  // The same instant held both ways: equal and ordered as instants, not identical.
  const CardTime utc = CardTime::parse(QStringLiteral("2026-03-05T14:07:09Z"));
  // Equality looks at the instant alone, while isIdenticalTo also looks at whether the time is
  // held as UTC. Code that must notice a change of written form needs the latter.
  EXPECT_EQ(utc.toLocal(), utc);
  EXPECT_FALSE(utc.toLocal().isIdenticalTo(utc));
  EXPECT_TRUE(utc.toLocal().toUtc().isIdenticalTo(utc));
  EXPECT_FALSE(utc.toLocal().toText().endsWith(QLatin1Char('Z')));
  EXPECT_EQ(CardTime::local(utc.toDateTime()), utc);
}

TEST(CardNasEntryTest, SameDataComparesEverythingAChangeCanTouch) {
  CardNasEntry base = entry("a");
  // A second address gives the reordering case below something to swap.
  base.lan.ips.append(QStringLiteral("192.0.2.11"));
  // "same" is the answer expected from hasSameData after "apply" has changed one thing. The
  // pending mark, the port note and the certificate expiry are ignored; the other changes listed,
  // down to one microsecond or the order of the addresses, count as different data.
  struct Case {
    const char* change;
    std::function<void(CardNasEntry&)> apply;
    bool same;
  };
  const Case cases[] = {
      {"pending mark", [](CardNasEntry& e) { e.pendingSync = true; }, true},
      {"port note", [](CardNasEntry& e) { e.cloudflare.portNote = QStringLiteral("443"); }, true},
      {"certificate expiry", [](CardNasEntry& e) { e.customDomain.certExpiry = QDateTime::currentDateTimeUtc(); },
       true},
      {"addresses in another order",
       [](CardNasEntry& e) {
         e.lan.ips = {QStringLiteral("192.0.2.11"), QStringLiteral("192.0.2.10")};
       },
       false},
      {"a microsecond later", [](CardNasEntry& e) { e.lastSeen = CardTime::fromMicros(e.lastSeen.micros + 1); }, false},
      {"registry key", [](CardNasEntry& e) { e.registryKey = QStringLiteral("k"); }, false},
      {"tombstone", [](CardNasEntry& e) { e.tombstoneKind = QStringLiteral("reset"); }, false},
      {"tunnel health", [](CardNasEntry& e) { e.cloudflare.healthy = true; }, false},
      {"signalling key", [](CardNasEntry& e) { e.p2p.signalKey = QStringLiteral("s"); }, false},
      {"domain", [](CardNasEntry& e) { e.customDomain.domain = QStringLiteral("nas.example"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Each case starts from a fresh copy of the base, so one change cannot hide the effect of
    // another.
    CardNasEntry other = base;
    c.apply(other);
    EXPECT_EQ(base.hasSameData(other), c.same);
  }
}

TEST(CardNasEntryTest, CandidateUrlsSkipWhatIsNoAddress) {
  EndpointDetails lan;
  // Five inputs give four URLs: the text with a path is skipped, a bare IPv6 address gains
  // brackets, one already bracketed is not wrapped twice, and the repeated address is kept. The
  // port 7070 comes from the default of EndpointDetails.
  lan.ips = {QStringLiteral("192.0.2.1"), QStringLiteral("fe80::1"), QStringLiteral("evil/path?x"),
             QStringLiteral("[2001:db8::2]"), QStringLiteral("192.0.2.1")};
  EXPECT_EQ(candidateUrlsFor(lan), (QStringList{"http://192.0.2.1:7070", "http://[fe80::1]:7070",
                                                "http://[2001:db8::2]:7070", "http://192.0.2.1:7070"}));
  EXPECT_EQ(candidateUrlsFor(lan, QStringLiteral("https://origin.example")).first(),
            QStringLiteral("https://origin.example"));
  EXPECT_EQ(candidateUrlsFor(EndpointDetails{}), QStringList());
  // A port above 65535 cannot be dialled, so the list is empty even though the addresses are
  // usable.
  lan.port = 70000;
  EXPECT_EQ(candidateUrlsFor(lan), QStringList());
}

TEST(CardProfileTest, AvatarDecodesOnlyCleanBase64) {
  // The length is passed explicitly because the first byte is zero and would otherwise end the
  // string.
  EXPECT_EQ(tryDecodeAvatar(QStringLiteral("AAEC")), QByteArray("\x00\x01\x02", 3));
  EXPECT_EQ(tryDecodeAvatar(std::nullopt), std::nullopt);
  // Stray characters make the whole text fail instead of being skipped, which is what Qt's Base64
  // decoding does by default. A lone "A" carries six bits, too few for one byte.
  for (const char* bad : {"AA*EC", "AA EC", "AAEC\u00e9", "A"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(tryDecodeAvatar(QString::fromUtf8(bad)), std::nullopt);
  }
}

}  // namespace
}  // namespace lk
