/*
 * Runs revocation requests, withdrawals, the stored queue and the tombstone classes against a fake
 * cloud server and a memory-backed secure storage. The fixture saves an account card that ties
 * nas-1 to reg-1, so requests can go without a key. Tests then set faults or change the server's
 * state, drive the coroutines to their end and compare exceptions, queue contents and the requests
 * that reached the server.
 */
#include "core/account/revocation_store.h"

#include "core/account/account_card_test_fixture.h"
#include "core/account/tombstones.h"

namespace lk {
namespace {

using test::nasEntry;

// Puts address the user as "me", while deletes carry the user's id in the path.
const char* kPut = "/v1/registry/reg-1/revocations/me";

struct Revocations : test::CardStoreFixture {
  std::shared_ptr<RevocationPendingStore> pending;
  std::shared_ptr<RestRevocationStore> revocations;

  void SetUp() override {
    CardStoreFixture::SetUp();
    // The registry has to know reg-1, as it answers 404 for it otherwise.
    cloud.withState([](fakes::CloudState& s) { s.members["reg-1"] = {{"members", nlohmann::json::array()}}; });
    AccountCard card;
    card.nases = {nasEntry("nas-1")};
    card.nases[0].registryKey = QStringLiteral("reg-1");
    putCloudCard(card);
    revocations = makeStore();
  }
  // A new store over the same storage, as at the next start of the application.
  std::shared_ptr<RestRevocationStore> makeStore() {
    // The queue object is replaced too, so the new one knows only what storage holds and has no
    // earlier edits to wait for.
    pending = std::make_shared<RevocationPendingStore>(storage);
    // The user is looked up at call time through the lambda, so a test that resets uid affects a
    // store made earlier.
    return std::make_shared<RestRevocationStore>(
        RestRevocationStore::Deps{[this] { return currentUid(); }, client, store, pending, &timers});
  }
  // Hands the exception back so that a test can check its flag and text. Without one the test is
  // marked failed but goes on, with a placeholder as the result; other exception types pass
  // through.
  RevocationWriteException requestFails(const char* deviceId, std::optional<QString> key = std::nullopt) {
    try {
      run(revocations->request(QString::fromLatin1(deviceId), std::move(key)));
    } catch (const RevocationWriteException& e) {
      return e;
    }
    ADD_FAILURE() << "no RevocationWriteException";
    return RevocationWriteException(QString(), false);
  }
  QList<PendingRevocation> queue() { return run(pending->read()); }
  void failPut(int status) {
    cloud.server().setFault("PUT", kPut, fakes::Fault{.status = status, .body = R"({"code":"X"})"});
  }
  bool revoked() {
    return cloud.withState([&](fakes::CloudState& s) { return s.revocations["reg-1"].count(uidText()) > 0; });
  }
};

TEST_F(Revocations, WrittenWithTheRequestTimeFirstAndAHundredEightyDaysToRun) {
  run(revocations->request(QStringLiteral("nas-1"), std::nullopt));
  EXPECT_TRUE(revoked());
  const auto puts = cloud.server().requests("PUT", kPut);
  ASSERT_EQ(puts.size(), 1u);
  // The clock is read after the request and must still match exactly, so the test relies on time
  // standing still in between.
  const qint64 now = timers.now().toMSecsSinceEpoch();
  // Compared as raw text, which also pins the order of the two fields. The 15,552,000 seconds
  // appear as 15,552,000,000 milliseconds.
  EXPECT_EQ(puts[0].body, "{\"requested_at\":" + std::to_string(now) +
                              ",\"expires_at\":" + std::to_string(now + 15'552'000'000LL) + "}");
}

TEST_F(Revocations, ATransientFailureIsQueuedAndSentAtTheNextStart) {
  failPut(503);
  const RevocationWriteException e = requestFails("nas-1");
  EXPECT_FALSE(e.permanent());
  EXPECT_EQ(e.toString(),
            QStringLiteral("RevocationWriteException(false): failed to write revocation for device nas-1"));
  // The request gave no key, so reg-1 here shows that the key found in the card is what gets
  // queued.
  EXPECT_EQ(queue(), (QList<PendingRevocation>{{QStringLiteral("nas-1"), QStringLiteral("reg-1")}}));

  cloud.server().clearFaults();
  // Sending from a rebuilt store proves that the entry came from storage and not from memory.
  revocations = makeStore();
  run(retryPendingRevocationsBestEffort(revocations, pending));
  EXPECT_TRUE(revoked());
  EXPECT_EQ(queue(), QList<PendingRevocation>());
}

TEST_F(Revocations, NotFoundIsTransientForARequestAndDoneForAWithdrawal) {
  cloud.withState([](fakes::CloudState& s) { s.members.clear(); });  // the registry answers 404
  EXPECT_FALSE(requestFails("nas-1").permanent());
  EXPECT_EQ(queue().size(), 1);
  EXPECT_NO_THROW(run(revocations->withdraw(QStringLiteral("nas-1"), std::nullopt)));
  // One DELETE reached the server, so the quiet finish above is not the early return for a missing
  // user or key.
  EXPECT_EQ(cloud.server().requestCount("DELETE", "/v1/registry/reg-1/revocations/" + uidText()), 1);
  // A withdrawal never touches the queue: the next start sends the request again.
  EXPECT_EQ(queue().size(), 1);
}

TEST_F(Revocations, ARefusalDropsTheQueuedRequest) {
  // Queued beforehand, so that the empty queue below shows a removal and not just a missing add.
  run(pending->add(QStringLiteral("nas-1"), QStringLiteral("reg-1")));
  failPut(403);
  const RevocationWriteException e = requestFails("nas-1");
  EXPECT_TRUE(e.permanent());
  EXPECT_EQ(queue(), QList<PendingRevocation>());
  // A withdrawal refused other than by 404 raises.
  cloud.server().setFault("DELETE", "*", fakes::Fault{.status = 500});
  // A 500 counts as transient, yet a withdrawal still raises; the status only decides the
  // permanent flag.
  EXPECT_THROW(run(revocations->withdraw(QStringLiteral("nas-1"), std::nullopt)), RevocationWriteException);
}

TEST_F(Revocations, NothingStartsWithoutAUserOrARegistryKey) {
  const RevocationWriteException noKey = requestFails("unknown-nas");
  EXPECT_TRUE(noKey.permanent());
  EXPECT_EQ(noKey.message(), QStringLiteral("no registry_key cached for device unknown-nas"));
  uid.reset();
  // The key is given, so only the missing user can cause this failure.
  const RevocationWriteException noUser = requestFails("nas-1", QStringLiteral("reg-1"));
  EXPECT_TRUE(noUser.permanent());
  EXPECT_EQ(noUser.message(), QStringLiteral("no signed-in Firebase user"));
  EXPECT_NO_THROW(run(revocations->withdraw(QStringLiteral("nas-1"), QStringLiteral("reg-1"))));
  // The last two calls add no request, because the user is checked before the key lookup and the
  // cloud call.
  EXPECT_EQ(cloud.server().requests().size(), 1u);  // the card read for the key
  EXPECT_EQ(queue(), QList<PendingRevocation>());
}

TEST_F(Revocations, QueueKeepsTheFirstKeyAndReadsOnlyWellFormedItems) {
  run(pending->add(QStringLiteral("a"), QStringLiteral("first")));
  // The device is queued already, so this add writes nothing and "first" stays.
  run(pending->add(QStringLiteral("a"), QStringLiteral("second")));
  run(pending->add(QStringLiteral("b"), std::nullopt));
  EXPECT_EQ(queue(), (QList<PendingRevocation>{{"a", QStringLiteral("first")}, {"b", std::nullopt}}));
  EXPECT_EQ(storage->values().value(QStringLiteral("pending_revocations")),
            QStringLiteral(R"([{"device_id":"a","registry_key":"first"},{"device_id":"b"}])"));

  struct Case {
    const char* text;
    QList<PendingRevocation> read;
  };
  // An object instead of an array and unreadable text both give nothing. In the mixed list only c
  // survives, and its numeric key reads as none.
  const Case cases[] = {
      {R"({"device_id":"a"})", {}},
      {R"([{"registry_key":"k"},{"device_id":""},7,{"device_id":"c","registry_key":3}])", {{"c", std::nullopt}}},
      {"not json", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Put straight into storage, since add could never write such text.
    storage->values()[QStringLiteral("pending_revocations")] = QString::fromLatin1(c.text);
    EXPECT_EQ(queue(), c.read);
  }
  // A corrupt queue is replaced by the next add.
  run(pending->add(QStringLiteral("d"), std::nullopt));
  EXPECT_EQ(queue(), (QList<PendingRevocation>{{"d", std::nullopt}}));
  run(pending->clear());
  EXPECT_FALSE(storage->values().contains(QStringLiteral("pending_revocations")));
}

TEST_F(Revocations, AnAddAndARemoveAtOnceBothLand) {
  // Stored before the hold begins, otherwise this run would wait for a release that never comes.
  run(pending->add(QStringLiteral("old"), std::nullopt));
  // Every storage call waits for the next step, all waiting calls going on together:
  // unordered, both would read ["old"] and the second write would undo the first.
  const int ops = MemorySecureStorage::kRead | MemorySecureStorage::kWrite;
  storage->hold(ops);
  test::Started<void> add(pending->add(QStringLiteral("new"), std::nullopt));
  test::Started<void> remove(pending->remove(QStringLiteral("old")));
  // In order, this takes four rounds: add reads ["old"] and writes ["old","new"], then remove
  // reads that and writes ["new"].
  while (!add.done() || !remove.done()) {
    // After the last write nothing is waiting any more, so finished tasks must end the wait as
    // well.
    ASSERT_TRUE(test::waitUntil([&] { return storage->waiting() > 0 || (add.done() && remove.done()); }));
    test::drainEvents();  // every call that can start now arrives
    storage->release();
    // Holding again makes the calls that follow from this release wait for the next round.
    storage->hold(ops);
  }
  // The loop leaves the hold in place, and the read in queue() would hang on it.
  storage->release();
  EXPECT_EQ(queue(), (QList<PendingRevocation>{{"new", std::nullopt}}));
}

TEST_F(Revocations, TombstonesNeedATextKind) {
  struct Case {
    nlohmann::json record;
    std::optional<TombstoneInfo> info;
  };
  // A missing or non-text kind hides the whole tombstone, even with a device name present; a
  // missing name only leaves the name empty.
  const Case cases[] = {
      {{{"device_name", "Attic"}}, std::nullopt},
      {{{"kind", 3}}, std::nullopt},
      {{{"kind", "reset"}}, TombstoneInfo{QStringLiteral("reset"), QString()}},
      {{{"kind", "uninstall"}, {"device_name", "Attic"}}, TombstoneInfo{QStringLiteral("uninstall"), "Attic"}},
  };
  TombstoneChecker checker(client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.dump());
    cloud.withState([&](fakes::CloudState& s) { s.tombstones["reg-1"] = c.record; });
    EXPECT_EQ(run(checker.check(QStringLiteral("reg-1"))), c.info);
  }
  EXPECT_EQ(run(checker.check(QStringLiteral("no-such-key"))), std::nullopt);
}

TEST_F(Revocations, NoticeMarksAreClearedWithoutTouchingOtherKeys) {
  SecureTombstoneNotifiedStore marks(storage);
  EXPECT_FALSE(run(marks.wasNotified(QStringLiteral("a"))));
  run(marks.markNotified(QStringLiteral("a")));
  run(marks.markNotified(QStringLiteral("b")));
  EXPECT_TRUE(run(marks.wasNotified(QStringLiteral("a"))));
  // A value other than "true" is no mark, yet clearAll deletes this key as well because it goes by
  // the prefix alone.
  storage->values()[QStringLiteral("tombstone_notified_c")] = QStringLiteral("yes");
  EXPECT_FALSE(run(marks.wasNotified(QStringLiteral("c"))));
  storage->values()[QStringLiteral("other")] = QStringLiteral("kept");
  run(marks.clearAll());
  EXPECT_FALSE(run(marks.wasNotified(QStringLiteral("a"))));
  EXPECT_EQ(storage->values().keys().filter(QStringLiteral("tombstone_notified_")), QStringList());
  EXPECT_EQ(storage->values().value(QStringLiteral("other")), QStringLiteral("kept"));
  // Storage errors never surface.
  storage->failWith(secure_storage_status::kFailed);
  EXPECT_FALSE(run(marks.wasNotified(QStringLiteral("a"))));
  EXPECT_NO_THROW(run(marks.markNotified(QStringLiteral("a"))));
  EXPECT_NO_THROW(run(marks.clearAll()));
  EXPECT_NO_THROW(run(pending->add(QStringLiteral("x"), std::nullopt)));
}

}  // namespace
}  // namespace lk
