/*
 * Drives the update controller against two fake NAS devices and checks what a screen would read
 * from it: status, busy flag, error, dismissed tag, and whether the repoll runs. make() wires the
 * controller to fixture members, so a change of `active`, of the storage or of a fake's status is
 * seen by the next call that asks. Replies come from exchanges with the fakes, which the tests
 * wait for with waitUntil() or settle(), while the repoll moves only with timers.advance(). The
 * last test puts the pop-up's tag on top of the controller and feeds it settings by hand.
 */
#include "features/update/update_controller.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <vector>

#include "core/api/api_exception.h"
#include "core/http/http_client.h"
#include "core/storage/memory_secure_storage.h"
#include "core/utils/json/json_read.h"
#include "fakes/fake_nas.h"
#include "fakes/update_routes.h"
#include "features/update/update_dismiss_store.h"
#include "features/update/update_popup_tag.h"
#include "features/update/update_repository.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

QCoro::Task<QString> version() { co_return QStringLiteral("1.0.6"); }

QJsonObject event(const char* type, const char* version = nullptr) {
  QJsonObject e;
  e.insert(QStringLiteral("type"), QString::fromLatin1(type));
  // Without a version the event has no `data` at all, which is a different case from an empty
  // version.
  if (version) e.insert(QStringLiteral("data"), QJsonObject{{QStringLiteral("version"), QString::fromLatin1(version)}});
  return e;
}

// Two fake NAS devices; the active one's client is the repository's. The controller
// over the fake's update API, a dismiss store in memory, on virtual time.
class UpdateControllerTest : public ::testing::Test {
protected:
  UpdateControllerTest() {
    // The order matters: clients[0] belongs to nasA and clients[1] to nasB, and the repository
    // function in make() picks them by index.
    for (fakes::FakeNas* nas : {&nasA, &nasB}) {
      fakes::installUpdateRoutes(*nas);
      const auto user = nas->addUser("owner@example.test", "Owner", "owner");
      clients.push_back(test::nasTestClient(nas->baseUrl(), nas->signIn(user.id).accessToken, timers));
    }
  }
  ~UpdateControllerTest() override {
    // The controller goes first, so that it is no longer there when its clients close and the
    // remaining events run.
    controller.reset();
    for (auto& client : clients) client->close();
    test::drainEvents();
  }
  UpdateController& make(bool firstAnswered = true) {
    UpdateControllerDeps d;
    d.timers = &timers;
    d.repository = [this] {
      // The client is chosen when a repository is asked for and then captured by value. A call
      // begun while "a" is active therefore keeps talking to nasA after a switch to "b", which the
      // test of late answers depends on.
      std::shared_ptr<HttpClient> client = active == "a" ? clients[0] : clients[1];
      return std::make_shared<UpdateRepository>([client] { return client; });
    };
    // Each call gives a new store over the same storage, so a dismissed tag lasts only through the
    // storage.
    d.dismissStore = [this] { return std::make_shared<SecureUpdateDismissStore>(storage); };
    d.appVersion = [] { return version(); };
    d.activeDeviceId = [this]() -> std::optional<QString> { return active; };
    d.watchActiveNas = [this](QObject*, std::function<void()> fn) { nasWatchers.push_back(std::move(fn)); };
    controller = std::make_unique<UpdateController>(std::move(d));
    // The first status read has been answered.
    if (firstAnswered) {
      // A test whose first read fails passes false, since the status would stay empty and this
      // wait could not succeed.
      EXPECT_TRUE(test::waitUntil([&] { return controller->state().status.has_value(); }));
    }
    settle();
    return *controller;
  }
  void switchTo(const QString& id) {
    // The id changes before the watchers run, because the controller asks for it again in the
    // callback. Passing the current id plays a route change or a sign-in of the same NAS.
    active = id;
    for (auto& fn : nasWatchers) fn();
  }
  // Until every exchange with the fakes has ended.
  void settle() {
    // Lets queued work start its requests first, or the count below could be zero just because
    // nothing had begun. The second drain delivers what the finished exchanges left queued. A
    // failed ASSERT here leaves only this function, and the calling test goes on.
    test::drainEvents();
    ASSERT_TRUE(test::waitUntil([] { return fakes::activeExchanges() == 0; }));
    test::drainEvents();
  }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers);
  }
  int reads(fakes::FakeNas& nas) {
    // The count is read under the fake API's own mutex. It covers the fixture's whole life, so
    // tests compare it with an earlier reading.
    std::lock_guard lock(fakes::updateApi(nas).mutex);
    return fakes::updateApi(nas).statusReads;
  }
  const UpdateUiState& state() const { return controller->state(); }

  test::VirtualTimerSource timers;
  fakes::FakeNas nasA;
  fakes::FakeNas nasB;
  std::vector<std::shared_ptr<HttpClient>> clients;
  std::shared_ptr<MemorySecureStorage> storage = std::make_shared<MemorySecureStorage>();
  QString active = QStringLiteral("a");
  std::vector<std::function<void()>> nasWatchers;
  std::unique_ptr<UpdateController> controller;
};

TEST_F(UpdateControllerTest, StartsWithTheVersionTheStoredTagAndTheStatus) {
  // Stored before make(), because the controller reads the dismissed tag when it starts.
  storage->values()[QStringLiteral("update_dismissed_tag")] = QStringLiteral("v1.0.7");
  fakes::setUpdateStatus(nasA, fakes::availableUpdate("v1.0.7"));
  make();
  ASSERT_TRUE(test::waitUntil([&] { return state().status.has_value(); }));
  EXPECT_EQ(state().appVersion, "1.0.6");
  EXPECT_EQ(state().dismissedTag, QStringLiteral("v1.0.7"));
  EXPECT_EQ(state().status->state, "available");
  // The dismissed tag equals the latest one, which hides the pop-up but not the update itself:
  // appUpdateAvailable() stays true.
  EXPECT_FALSE(state().showPopup());
  EXPECT_TRUE(state().appUpdateAvailable());
  EXPECT_FALSE(controller->repolling());
}

TEST_F(UpdateControllerTest, EventsMoveTheStatusAndTheRepollRunsExactlyWhileInProgress) {
  make();
  struct Case {
    const char* type;
    const char* version;
    const char* state;
    QString latestTag, currentVersion;
    bool busy, repolling, loads;
  };
  // The rows build on each other, because one controller goes through them all. "v2" from the
  // first row is still the latest tag in the last one, and the complete event moves the current
  // version from "0.9.0" to "v2". The rolled_back event names "v3", yet neither version follows
  // it. Only the waiting and failed rows lead to a status read.
  const Case cases[] = {
      {"update:available", "v2", "available", "v2", "0.9.0", false, false, false},
      {"update:installing", "v2", "installing", "v2", "0.9.0", true, true, false},
      {"update:complete", "v2", "idle", "v2", "v2", false, false, false},
      {"update:waiting", nullptr, "waiting_network", "v2", "v2", true, true, true},
      {"update:failed", nullptr, "failed", "v2", "v2", false, false, true},
      {"update:rolled_back", "v3", "failed", "v2", "v2", false, false, false},
  };
  // Becomes the minute of each row's check time, 10:01 to 10:06, so the answer to an earlier row
  // cannot pass for the current one.
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The NAS answers a re-read with what the event said, so the read changes nothing
    // but its check time, which tells when the answer has reached the controller.
    const QDateTime checkedAt = QDateTime(QDate(2025, 3, 1), QTime(10, ++round), Qt::UTC);
    fakes::setUpdateStatus(nasA, [&] {
      nlohmann::ordered_json s = fakes::availableUpdate(c.latestTag.toStdString());
      s["state"] = c.state;
      s["current_version"] = c.currentVersion.toStdString();
      s["checked_at"] = checkedAt.toString(Qt::ISODate).toStdString();
      return s;
    }());
    const int before = reads(nasA);
    controller->ingest(event(c.type, c.version));
    // No events are processed between ingest() and these checks, so the values come from the event
    // alone and not from a status read.
    EXPECT_EQ(state().status->state, c.state);
    EXPECT_EQ(state().status->latestTag, c.latestTag);
    EXPECT_EQ(state().status->currentVersion, c.currentVersion);
    EXPECT_EQ(state().status->error, "");
    EXPECT_EQ(state().busy, c.busy);
    EXPECT_EQ(controller->repolling(), c.repolling);
    if (c.loads) {
      // Two separate waits: the fake counts the read when it is asked, but the controller has the
      // answer only once the check time changes.
      EXPECT_TRUE(test::waitUntil([&] { return reads(nasA) == before + 1; }));
      EXPECT_TRUE(test::waitUntil([&] { return state().status->checkedAt == checkedAt; }));
    }
    settle();
    // Counted after settling, so that an unexpected read would show as well. Virtual time stands
    // still here, so the repoll adds none even in the rows where it is running.
    EXPECT_EQ(reads(nasA) - before, c.loads ? 1 : 0);
  }
  // "update:failed" leaves the text to the status read afterwards.
  nlohmann::ordered_json failed = fakes::availableUpdate("v2");
  failed["state"] = "failed";
  failed["error"] = "disk full";
  fakes::setUpdateStatus(nasA, failed);
  controller->ingest(event("update:failed"));
  EXPECT_EQ(state().status->error, "");
  ASSERT_TRUE(test::waitUntil([&] { return state().status->error == "disk full"; }));

  // Bad events: not ours, or data of the wrong kind.
  const UpdateUiState kept = state();
  controller->ingest(event("file:changed", "x"));
  EXPECT_EQ(state(), kept);
  QJsonObject bad = event("update:available");
  bad.insert(QStringLiteral("data"), 3);
  EXPECT_THROW(controller->ingest(bad), JsonFormatError);
  bad.insert(QStringLiteral("data"), QJsonObject{{QStringLiteral("version"), 7}});
  EXPECT_THROW(controller->ingest(bad), JsonFormatError);
  // Both bad events threw before anything was changed, so the state still equals the copy.
  EXPECT_EQ(state(), kept);
}

TEST_F(UpdateControllerTest, TheRepollReadsEveryTenSecondsUntilTheUpdateEnds) {
  nlohmann::ordered_json installing = fakes::availableUpdate("v2");
  installing["state"] = "installing";
  fakes::setUpdateStatus(nasA, installing);
  make();
  ASSERT_TRUE(test::waitUntil([&] { return state().status.has_value(); }));
  EXPECT_TRUE(controller->repolling());
  const int before = reads(nasA);
  // At 9,999 ms nothing may have been read; the next millisecond brings the first repoll.
  timers.advance(UpdateController::kRepollMs - 1);
  settle();
  EXPECT_EQ(reads(nasA), before);
  timers.advance(1);
  EXPECT_TRUE(test::waitUntil([&] { return reads(nasA) == before + 1; }));
  nlohmann::ordered_json done = fakes::availableUpdate("v2");
  done["state"] = "idle";
  fakes::setUpdateStatus(nasA, done);
  // The second repoll finds "idle", which ends both the busy flag and the timer.
  timers.advance(UpdateController::kRepollMs);
  EXPECT_TRUE(test::waitUntil([&] { return state().status->state == "idle"; }));
  EXPECT_FALSE(controller->repolling());
  EXPECT_FALSE(state().busy);
  timers.advance(3 * UpdateController::kRepollMs);
  settle();
  // The two reads are the one that still found "installing" and the one that found "idle"; the 30
  // s advanced since then added none.
  EXPECT_EQ(reads(nasA), before + 2);
}

TEST_F(UpdateControllerTest, ApplyOutcomes) {
  struct Case {
    const char* name;
    std::optional<fakes::Fault> fault;
    const char* state;
    bool busy, repolling;
    std::optional<QString> error;
  };
  fakes::Fault drop;
  drop.drop = true;
  fakes::Fault refused;
  refused.status = 409;
  refused.body = R"({"error_code":"CONFLICT_UPDATE_RUNNING","message":"Another update runs"})";
  fakes::Fault bareText;  // no usable body: RUNTIME_NETWORK as well
  bareText.status = 502;
  bareText.body = "bad gateway";
  bareText.contentType = "text/plain";
  // A lost connection or a gateway's plain text does not tell whether the NAS began the update, so
  // the controller stays at "installing" and the repoll finds out. Only an answer with an error
  // code counts as a refusal: it puts the state back to "available" and shows the message.
  const Case cases[] = {
      {"accepted", std::nullopt, "installing", true, true, std::nullopt},
      {"dropped", drop, "installing", true, true, std::nullopt},
      {"gateway", bareText, "installing", true, true, std::nullopt},
      {"refused", refused, "available", false, false, QStringLiteral("Another update runs")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last row's fault and status are cleared before make(), because the new controller reads
    // the status at once and has to start from "available".
    nasA.server().clearFaults();
    fakes::setUpdateStatus(nasA, fakes::availableUpdate("v2"));
    make();
    ASSERT_TRUE(test::waitUntil([&] { return state().status.has_value(); }));
    if (c.fault) nasA.server().setFault("POST", UpdateRepository::kApplyPath, *c.fault);
    run(controller->applyNow());
    EXPECT_EQ(state().status->state, c.state);
    EXPECT_EQ(state().busy, c.busy);
    EXPECT_EQ(controller->repolling(), c.repolling);
    EXPECT_EQ(state().error, c.error);
    // Back to "available" after a refusal: the pop-up may show again for the tag.
    EXPECT_EQ(state().showPopup(), !c.busy);
  }
}

TEST_F(UpdateControllerTest, CheckRetryAndLater) {
  make();
  fakes::setUpdateStatus(nasA, fakes::availableUpdate("v2"));
  // Started without waiting for its end, so that the busy flag can be seen while the check is
  // still under way.
  test::Started<void> checking(controller->checkNow());
  EXPECT_TRUE(state().busy);
  ASSERT_TRUE(test::waitUntil([&] { return checking.done(); }));
  EXPECT_FALSE(state().busy);
  EXPECT_EQ(state().status->latestTag, "v2");
  fakes::Fault refused;
  refused.status = 503;
  refused.body = R"({"error_code":"UNAVAILABLE_NO_INTERNET","message":"The NAS has no internet"})";
  nasA.server().setFault("POST", UpdateRepository::kCheckPath, refused);
  run(controller->checkNow());
  EXPECT_FALSE(state().busy);
  EXPECT_EQ(state().error, std::nullopt);  // a failed check shows nothing

  nasA.server().setFault("POST", UpdateRepository::kNetworkRetryPath, refused);
  const int before = reads(nasA);
  run(controller->retryNetwork());
  // The status is read once more even though the retry was refused, and that read does not wipe
  // out the refusal's message.
  EXPECT_EQ(reads(nasA), before + 1);
  EXPECT_EQ(state().error, QStringLiteral("The NAS has no internet"));
  nasA.server().clearFaults();
  run(controller->retryNetwork());
  // A retry that succeeds clears the error left by the one before.
  EXPECT_EQ(state().error, std::nullopt);

  run(controller->dismissPopup());
  EXPECT_EQ(state().dismissedTag, QStringLiteral("v2"));
  EXPECT_EQ(storage->values().value(QStringLiteral("update_dismissed_tag")), "v2");
  // A refused write: put off for this run only, no error.
  fakes::setUpdateStatus(nasA, fakes::availableUpdate("v3"));
  // Dismissing "v2" does not cover "v3", so there is again something to put off once this status
  // is loaded.
  run(controller->load());
  // Only writes fail from here on. The state takes "v3" while the storage keeps "v2", so a
  // controller started later from this storage would not know that "v3" was put off.
  storage->failWith(secure_storage_status::kFailed, MemorySecureStorage::kWrite);
  EXPECT_NO_THROW(run(controller->dismissPopup()));
  EXPECT_EQ(state().dismissedTag, QStringLiteral("v3"));
  EXPECT_FALSE(state().showPopup());
  EXPECT_EQ(state().error, std::nullopt);
  EXPECT_EQ(storage->values().value(QStringLiteral("update_dismissed_tag")), "v2");
  // An empty tag stores nothing.
  fakes::setUpdateStatus(nasA, fakes::availableUpdate(""));
  run(controller->load());
  run(controller->dismissPopup());
  EXPECT_EQ(state().dismissedTag, QStringLiteral("v3"));
}

TEST_F(UpdateControllerTest, AStatusNotReadYetIsReadAtTheNextChangeOfTheSameNas) {
  // The first read fails (before the sign-in, say); the sign-in keeps the same NAS.
  fakes::setUpdateStatus(nasA, fakes::availableUpdate("v1.0.7"));
  // The fault answers a single request, so the first read gets the 503 and the read after the
  // switch gets the real status.
  nasA.server().setFault("GET", UpdateRepository::kStatusPath, fakes::Fault{.status = 503, .times = 1});
  make(false);
  settle();
  EXPECT_FALSE(state().status);
  // The id is the same, so nothing is reset; a read follows only because the status is still
  // unknown.
  switchTo(QStringLiteral("a"));
  ASSERT_TRUE(test::waitUntil([&] {
    test::drainEvents();
    return state().status.has_value();
  }));
  EXPECT_EQ(state().status->latestTag, "v1.0.7");
  EXPECT_TRUE(state().showPopup());
  // Known now: another change of the same NAS reads nothing and resets nothing.
  settle();
  const int before = reads(nasA);
  switchTo(QStringLiteral("a"));
  settle();
  EXPECT_EQ(reads(nasA), before);
  EXPECT_EQ(state().status->latestTag, "v1.0.7");
}

TEST_F(UpdateControllerTest, AnotherNasDropsTheStatusAndLateAnswersOfTheFirst) {
  fakes::setUpdateStatus(nasA, fakes::availableUpdate("vA"));
  fakes::setUpdateStatus(nasB, fakes::availableUpdate("vB"));
  make();
  ASSERT_TRUE(test::waitUntil([&] { return state().status.has_value(); }));
  EXPECT_EQ(state().status->latestTag, "vA");
  // A route change of the same NAS resets nothing.
  switchTo(QStringLiteral("a"));
  EXPECT_EQ(state().status->latestTag, "vA");

  fakes::Fault hold;
  hold.hold = true;
  // Set after the first status has arrived, so the read that is held is the one load() starts
  // below.
  nasA.server().setFault("GET", UpdateRepository::kStatusPath, hold);
  test::Started<void> late(controller->load());
  // The request has to be waiting at nasA before the switch, or it would not be an answer begun
  // for the old NAS.
  ASSERT_TRUE(test::waitUntil([&] { return nasA.server().heldCount("GET", UpdateRepository::kStatusPath) == 1; }));
  switchTo(QStringLiteral("b"));
  // Checked right after the switch, with no events processed: the old status goes at once and not
  // when the new one arrives.
  EXPECT_EQ(state().status, std::nullopt);
  EXPECT_FALSE(state().busy);
  ASSERT_TRUE(test::waitUntil([&] { return state().status.has_value(); }));
  EXPECT_EQ(state().status->latestTag, "vB");
  nasA.server().release("GET", UpdateRepository::kStatusPath);
  // Only when the held call has ended can the last check show that its answer "vA" did not replace
  // "vB".
  ASSERT_TRUE(test::waitUntil([&] { return late.done(); }));
  EXPECT_EQ(state().status->latestTag, "vB");
}

// The pop-up's tag: only for an administrator once the settings have loaded, only on
// changes, and the settings are not watched before a pop-up could show.
TEST_F(UpdateControllerTest, ThePopupTagNeedsLoadedSettingsAndAnAdministrator) {
  make();
  UpdatePopupSettings settings;
  std::vector<std::function<void()>> settingsWatchers;
  int watches = 0;
  UpdatePopupTag::Deps d;
  d.controller = controller.get();
  // Read by reference on each call, so the tag sees whatever settingsChange() put there last.
  d.settings = [&] { return settings; };
  d.watchSettings = [&](QObject*, std::function<void()> fn) {
    ++watches;
    settingsWatchers.push_back(std::move(fn));
  };
  UpdatePopupTag tag(std::move(d));
  QStringList seen;
  // "-" records a tag that was taken away, so the list shows losses as well as new tags.
  QObject::connect(&tag, &UpdatePopupTag::tagChanged, [&] { seen.append(tag.tag().value_or(QStringLiteral("-"))); });
  auto settingsChange = [&](bool loading, std::optional<bool> admin) {
    // The settings are replaced before the watchers are called, as a watcher is told only that
    // something changed and has to read them itself.
    settings = {loading, admin};
    for (auto& fn : settingsWatchers) fn();
  };
  EXPECT_EQ(watches, 0);
  controller->ingest(event("update:available", "v2"));
  EXPECT_EQ(watches, 1);
  EXPECT_EQ(tag.tag(), std::nullopt);  // still loading
  // Loaded, but not known whether the user is an administrator: this counts as no, just like the
  // plain false that follows.
  settingsChange(false, std::nullopt);
  settingsChange(false, false);
  EXPECT_EQ(tag.tag(), std::nullopt);
  settingsChange(false, true);
  EXPECT_EQ(tag.tag(), QStringLiteral("v2"));
  settingsChange(false, true);  // no change, no call
  run(controller->dismissPopup());
  EXPECT_EQ(tag.tag(), std::nullopt);
  controller->ingest(event("update:available", "v3"));
  // "v2" came with the administrator's settings, "-" with the dismissal and "v3" with the next
  // event; the repeated settings left no entry.
  EXPECT_EQ(seen, (QStringList{"v2", "-", "v3"}));
  EXPECT_EQ(watches, 1);
}

}  // namespace
}  // namespace lk
