/*
 * Runs the token stores against an in-memory storage and compares the keys left there, then checks
 * the token readers and the purge counts. Simple cases drive each task to its end with runTask.
 * The interleaving cases hold one storage write by its key, run a competing call to completion,
 * release the write and look at both the result and the storage. Storage keys are spelled out as
 * text instead of taken from the class constants, so a changed key name fails here.
 */
#include "core/api/token_store.h"

#include <gtest/gtest.h>

#include "core/api/nas_purge_generations.h"
#include "core/storage/memory_secure_storage.h"
#include "support/test_support.h"

namespace lk {
namespace {

using Mem = MemorySecureStorage;

QString s(const char* text) { return QString::fromUtf8(text); }

// The members initialise in this order, and each later one needs the one before it. active and
// tokens share the same counts, so a revocation made through one is seen by the other.
struct Fixture {
  std::shared_ptr<Mem> mem = std::make_shared<Mem>();
  std::shared_ptr<NasTokenStore> tokens = std::make_shared<NasTokenStore>(mem);
  ActiveNasTokenStore active{tokens};

  // Gives the live map, so a test can plant or inspect entries without going through a store.
  QMap<QString, QString>& values() { return mem->values(); }
  // Every stored key that holds a token.
  QStringList tokenKeys() {
    QStringList out;
    // QMap lists its keys in ascending order, which lets tests compare the result with a fixed
    // list. The active id key does not contain the word and is left out.
    for (const QString& key : values().keys())
      if (key.contains(s("token"))) out << key;
    return out;
  }
};

TEST(NasTokenStore, SetActiveMovesACompleteUnassignedPair) {
  {
    Fixture f;
    f.values()[s("auth_access_token")] = s("a");
    f.values()[s("auth_refresh_token")] = s("r");
    test::runTask(f.tokens->setActive(s("dev")));
    // Comparing the whole map also proves that the two unassigned keys are gone.
    EXPECT_EQ(f.values(), (QMap<QString, QString>{{s("nas_active_device_id"), s("dev")},
                                                  {s("nas_access_token.dev"), s("a")},
                                                  {s("nas_refresh_token.dev"), s("r")}}));
  }
  {
    Fixture f;
    f.values()[s("auth_access_token")] = s("a");
    f.values()[s("auth_refresh_token")] = s("r");
    // With an access token of its own, the NAS keeps its pair, and the unassigned one is dropped
    // without being copied.
    f.values()[s("nas_access_token.dev")] = s("own");
    f.values()[s("nas_refresh_token.dev")] = s("own-r");
    test::runTask(f.tokens->setActive(s("dev")));
    EXPECT_EQ(f.values().value(s("nas_access_token.dev")), s("own"));
    EXPECT_EQ(f.tokenKeys(), (QStringList{s("nas_access_token.dev"), s("nas_refresh_token.dev")}));
  }
  {
    Fixture f;
    // Only the access half exists, so nothing moves and that half stays where it was.
    f.values()[s("auth_access_token")] = s("a");
    test::runTask(f.tokens->setActive(s("dev")));
    EXPECT_EQ(f.values(),
              (QMap<QString, QString>{{s("nas_active_device_id"), s("dev")}, {s("auth_access_token"), s("a")}}));
  }
}

TEST(NasTokenStore, ActiveStoreUsesTheUnassignedPairWithoutAnActiveNas) {
  Fixture f;
  test::runTask(f.active.save(s("a"), s("r")));
  EXPECT_EQ(f.values(), (QMap<QString, QString>{{s("auth_access_token"), s("a")}, {s("auth_refresh_token"), s("r")}}));
  EXPECT_EQ(test::runTask(f.active.access()), s("a"));
  EXPECT_EQ(test::runTask(f.active.refresh()), s("r"));

  test::runTask(f.tokens->setActive(s("dev")));
  // The same store object now writes under the device's keys, because it looks up the active id on
  // each call.
  test::runTask(f.active.save(s("a2"), s("r2")));
  EXPECT_EQ(test::runTask(f.active.access()), s("a2"));
  EXPECT_EQ(f.values().value(s("nas_refresh_token.dev")), s("r2"));

  // clear drops the active NAS's pair and the unassigned pair, and revokes both.
  const TokenWriteEpoch before = test::runTask(f.active.writeEpoch());
  // Planted directly, since a save through the active store would go to "dev". clear has to remove
  // it although a NAS is active.
  f.values()[s("auth_access_token")] = s("stray");
  test::runTask(f.active.clear());
  EXPECT_TRUE(f.tokenKeys().isEmpty());
  // The epoch was taken at value 0, and clear raised the count of "dev" to 1, so the write is
  // refused before it reaches storage.
  EXPECT_FALSE(test::runTask(f.active.saveIfCurrent(s("late"), s("late"), before)));
  EXPECT_TRUE(f.tokenKeys().isEmpty());
}

TEST(NasTokenStore, ClearAllDeletesEveryPairAndTheActiveId) {
  Fixture f;
  test::runTask(f.tokens->save(s("a"), s("1"), s("2")));
  test::runTask(f.tokens->save(s("b"), s("3"), s("4")));
  test::runTask(f.tokens->saveUnassigned(s("5"), s("6")));
  test::runTask(f.tokens->setActive(s("a")));
  // An entry that matches neither token prefix has to survive. The pair of "b", which was not made
  // active, is found by its prefix alone.
  f.values()[s("theme_mode")] = s("dark");
  test::runTask(f.tokens->clearAll());
  EXPECT_EQ(f.values(), (QMap<QString, QString>{{s("theme_mode"), s("dark")}}));
}

TEST(NasTokenStore, EpochsRefuseWritesAfterTheirRevocation) {
  Fixture f;
  ScopedTokenStore scoped(f.tokens, s("dev"));
  const TokenWriteEpoch epoch = test::runTask(scoped.writeEpoch());
  // An accepted write raises no count, so this epoch would still be good for another one.
  EXPECT_TRUE(test::runTask(scoped.saveIfCurrent(s("a"), s("r"), epoch)));
  EXPECT_EQ(test::runTask(scoped.access()), s("a"));

  test::runTask(f.tokens->clear(s("dev")));  // forgetting the NAS
  // An unchanged number of writes shows that the refusal came from the first check, not from
  // writing and then undoing.
  const int writes = f.mem->calls(Mem::kWrite);
  EXPECT_FALSE(test::runTask(scoped.saveIfCurrent(s("b"), s("r"), epoch)));
  EXPECT_EQ(f.mem->calls(Mem::kWrite), writes);

  // Another NAS's revocation does not touch this one's epoch.
  const TokenWriteEpoch fresh = test::runTask(scoped.writeEpoch());
  // Raises only the count kept under "other"; the value for "dev" stays at 1, as in the fresh
  // epoch.
  test::runTask(f.tokens->clear(s("other")));
  EXPECT_TRUE(test::runTask(scoped.saveIfCurrent(s("c"), s("r"), fresh)));
}

// A late write meets clearAll in the middle: it writes, sees its epoch revoked and
// takes back what it wrote.
TEST(NasTokenStoreInterleaving, SaveIfCurrentRacingClearAllStoresNothing) {
  for (bool scopedStore : {false, true}) {
    Fixture f;
    test::runTask(f.tokens->setActive(s("dev")));
    ScopedTokenStore scoped(f.tokens, s("dev"));
    // The cast gives both branches one common type; the two store classes are siblings and would
    // not convert to each other.
    RevocableTokenStore& store = scopedStore ? static_cast<RevocableTokenStore&>(scoped) : f.active;
    const TokenWriteEpoch epoch = test::runTask(store.writeEpoch());

    // This is the first write of the pair, so clearAll runs before either token of the late call
    // is stored.
    f.mem->hold(Mem::kWrite, s("nas_access_token.dev"));
    test::Started<bool> late(store.saveIfCurrent(s("late-a"), s("late-r"), epoch));
    // One waiting call proves that the late save passed its first check and is now held in the
    // write. Without this the test could pass without any race.
    ASSERT_EQ(f.mem->waiting(), 1);
    // Runs to its end while the write is held and lifts the global count from 0 to 1. After the
    // release, the late call compares 1 with its epoch's 0.
    test::runTask(f.tokens->clearAll());
    f.mem->release();
    ASSERT_TRUE(test::waitUntil([&] { return late.done(); }));
    EXPECT_FALSE(late.result()) << scopedStore;
    EXPECT_TRUE(f.tokenKeys().isEmpty()) << f.tokenKeys().join(u',').toStdString();
  }
}

// With no NAS active, a late write of the unassigned pair meets setActive: it must
// not leave a pair behind for the next NAS to adopt, wherever the write was held.
TEST(NasTokenStoreInterleaving, UnassignedSaveRacingSetActiveStoresNothing) {
  // The two positions differ in what setActive meets. Held at the access token, it finds nothing
  // stored; held at the refresh token, it finds the late access token alone and leaves that half
  // in place, so the late call has to remove it.
  for (const char* heldKey : {"auth_access_token", "auth_refresh_token"}) {
    Fixture f;
    const TokenWriteEpoch epoch = test::runTask(f.active.writeEpoch());
    EXPECT_EQ(epoch.deviceId, std::nullopt);

    f.mem->hold(Mem::kWrite, s(heldKey));
    test::Started<bool> late(f.active.saveIfCurrent(s("late-a"), s("late-r"), epoch));
    ASSERT_EQ(f.mem->waiting(), 1);
    test::runTask(f.tokens->setActive(s("dev")));
    f.mem->release();
    ASSERT_TRUE(test::waitUntil([&] { return late.done(); }));
    EXPECT_FALSE(late.result()) << heldKey;
    EXPECT_TRUE(f.tokenKeys().isEmpty()) << heldKey << ": " << f.tokenKeys().join(u',').toStdString();
    // Taking back the late pair must not disturb the NAS that became active meanwhile.
    EXPECT_EQ(f.values().value(s("nas_active_device_id")), s("dev"));
  }
}

// The epoch names the NAS that was active when it was taken: a switch meanwhile
// does not redirect the write, and does not revoke it.
TEST(NasTokenStoreInterleaving, SaveIfCurrentKeepsItsNasAcrossASwitch) {
  Fixture f;
  test::runTask(f.tokens->setActive(s("a")));
  const TokenWriteEpoch epoch = test::runTask(f.active.writeEpoch());
  f.mem->hold(Mem::kWrite, s("nas_access_token.a"));
  test::Started<bool> save(f.active.saveIfCurrent(s("x"), s("y"), epoch));
  // Raises only the unassigned count, so the epoch for "a" keeps its value. There is no unassigned
  // pair to move, so "b" gets no tokens here either.
  test::runTask(f.tokens->setActive(s("b")));
  f.mem->release();
  ASSERT_TRUE(test::waitUntil([&] { return save.done(); }));
  EXPECT_TRUE(save.result());
  EXPECT_EQ(f.values().value(s("nas_access_token.a")), s("x"));
  EXPECT_FALSE(f.values().contains(s("nas_access_token.b")));
}

TEST(PendingTokenStore, CopiesOnlyACompletePair) {
  Fixture f;
  ScopedTokenStore target(f.tokens, s("dev"));
  PendingTokenStore pending;
  // Nothing is held yet, so the copy must not write even one key.
  test::runTask(pending.copyInto(target));
  EXPECT_TRUE(f.values().isEmpty());
  test::runTask(pending.save(s("a"), s("r")));
  EXPECT_EQ(test::runTask(pending.access()), s("a"));
  EXPECT_EQ(test::runTask(pending.access()), s("a"));  // reading does not use the value up
  // Saving into the pending store leaves storage untouched until copyInto.
  EXPECT_TRUE(f.values().isEmpty());
  test::runTask(pending.copyInto(target));
  EXPECT_EQ(test::runTask(target.refresh()), s("r"));
  test::runTask(pending.clear());
  EXPECT_EQ(test::runTask(pending.refresh()), std::nullopt);
}

// Builds a token around the payload. The first and last parts are fixed text, as jwtClaims decodes
// only the middle one. The padding is left off so that jwtClaims has to add it.
QString jwt(const QByteArray& payload) {
  return s("eyJhbGciOiJIUzI1NiJ9.") +
         QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
         s(".sig");
}

TEST(JwtSubject, ReadsATextSubOfAStrictPayload) {
  // The url alphabet's "-" and "_" written as the standard "+" and "/".
  const QString standardAlphabet = s("h.eyJzdWIiOiI+Pj4/In0.s");
  // The first three payloads are 12, 13 and 14 bytes long, which gives 16, 18 and 19 characters
  // without padding, so the reader has to add none, two and one "=". The later cases each break
  // one rule: the type of sub, an object at the top, valid UTF-8, complete JSON, the url alphabet
  // or the count of three parts.
  const struct {
    QString token;
    std::optional<QString> sub;
  } cases[] = {
      {jwt(R"({"sub":"u1"})"), s("u1")},      // no padding needed
      {jwt(R"({"sub":"u12"})"), s("u12")},    // two "=" added
      {jwt(R"({"sub":"u123"})"), s("u123")},  // one "=" added
      {s("h.eyJzdWIiOiI-Pj4_In0.s"), s(">>>?")},
      {s("h.eyJzdWIiOiJ1MTIifQ==.s"), s("u12")},  // padding already there
      {jwt(R"({"exp":1})"), std::nullopt},
      {jwt(R"({"sub":7})"), std::nullopt},
      {jwt(R"({"sub":null})"), std::nullopt},
      {jwt(R"(["sub","u1"])"), std::nullopt},
      {jwt("\xc3\x28{\"sub\":\"u1\"}"), std::nullopt},  // not UTF-8
      {jwt(R"({"sub":"u1")"), std::nullopt},
      {standardAlphabet, std::nullopt},
      {s("h.") + jwt(R"({"sub":"u1"})").section(u'.', 1, 1), std::nullopt},  // two parts
      {jwt(R"({"sub":"u1"})") + s(".more"), std::nullopt},                   // four parts
      {s("h.e\u00e9J9.s"), std::nullopt},
      {s(""), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(jwtSubject(c.token), c.sub) << c.token.toStdString();
}

TEST(JwtExpiry, ReadsAnIntegralExp) {
  const QDateTime expected(QDate(2023, 11, 14), QTime(22, 13, 20), Qt::UTC);
  // The "ü" puts a character outside ASCII through the strict UTF-8 step, which has to accept it.
  EXPECT_EQ(jwtExpiry(jwt(R"({"exp":1700000000,"sub":"ü"})")), expected);
  // These stop at different steps: exp as text or with a fraction, no exp, a top level that is not
  // an object, bytes that are not UTF-8, text that is not JSON, a wrong number of parts, and
  // characters outside base64.
  const QString noExpiry[] = {
      jwt(R"({"exp":"1700000000"})"),
      jwt(R"({"exp":1700000000.5})"),
      jwt(R"({"sub":"x"})"),
      jwt(R"([1700000000])"),
      jwt("1700000000"),
      jwt("\xff\xfe{}"),
      jwt("not json"),
      s("a.b"),
      s("a.b.c.d"),
      s("x.!!!.y"),
      s(""),
  };
  for (const QString& token : noExpiry) {
    EXPECT_EQ(jwtExpiry(token), std::nullopt) << token.toStdString();
    // With a readable exp at this instant, 0 ms would be left and the answer would be true, so
    // false here comes from the missing expiry.
    EXPECT_FALSE(jwtNeedsRefresh(token, expected));
    EXPECT_FALSE(signInIsStale(token, expected));
  }
}

TEST(JwtExpiry, RefreshAndStalenessThresholds) {
  const QString token = jwt(R"({"exp":1700000000})");
  const QDateTime expiry = *jwtExpiry(token);
  // 59 s left is 59000 ms, below the limit of 60000; the next line sits exactly on the limit and
  // is not below it. An hour past expiry the difference is negative and still counts.
  EXPECT_TRUE(jwtNeedsRefresh(token, expiry.addSecs(-59)));
  EXPECT_FALSE(jwtNeedsRefresh(token, expiry.addSecs(-60)));
  EXPECT_TRUE(jwtNeedsRefresh(token, expiry.addSecs(3600)));

  const QDateTime hourBefore = expiry.addSecs(-3600);
  // One minute short of the limit. The limit itself, 24 h after hourBefore and so 23 h after
  // expiry, already counts as stale.
  EXPECT_FALSE(signInIsStale(token, hourBefore.addSecs(23 * 3600 + 59 * 60)));
  EXPECT_TRUE(signInIsStale(token, hourBefore.addSecs(24 * 3600)));
  EXPECT_TRUE(signInIsStale(token, hourBefore.addSecs(25 * 3600)));
}

TEST(NasPurgeGenerations, CountsPerNasAndGlobally) {
  NasPurgeGenerations generations;
  EXPECT_EQ(generations.of(s("a")), 0u);
  // The returned check remembers the counts of this moment and later tells, for a given NAS,
  // whether its count is still the same.
  const auto before = generations.unchangedSinceNow();
  EXPECT_EQ(generations.forget(s("a")), 1u);
  EXPECT_EQ(generations.of(s("a")), 1u);
  EXPECT_EQ(generations.of(s("b")), 0u);
  // Forgetting "a" changes the answer for "a" alone; "b" still counts as unchanged.
  EXPECT_FALSE(before(s("a")));
  EXPECT_TRUE(before(s("b")));
  const auto after = generations.unchangedSinceNow();
  EXPECT_TRUE(after(s("a")));
  EXPECT_TRUE(after(s("b")));

  // signOut answers with the number of sign-outs before it, 0 and then 1, whereas forget above
  // answered with the count after its own step.
  EXPECT_EQ(generations.signOut(), 0u);
  // One forget plus one sign-out makes 2 for "a". A NAS not mentioned before gets 1 from the
  // sign-out alone.
  EXPECT_EQ(generations.of(s("a")), 2u);
  EXPECT_EQ(generations.of(s("never")), 1u);
  EXPECT_FALSE(after(s("b")));
  EXPECT_EQ(generations.signOut(), 1u);
}

}  // namespace
}  // namespace lk
