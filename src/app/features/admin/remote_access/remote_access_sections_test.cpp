// The custom-domain and free-address sections' models over the real settings
// controller at the fake NAS, on virtual time.
#include <gtest/gtest.h>

#include <QObject>

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/utils/shell/notice_queue.h"
#include "features/admin/remote_access/custom_domain_section_model.h"
#include "features/admin/remote_access/larkspen_address_section_model.h"
#include "fakes/data_plane_routes.h"
#include "features/settings/settings_controller_test_fixture.h"
#include "support/memory_clipboard.h"

namespace lk {
namespace {

// The fake NAS counts, faults and records requests by these paths. They must match what the client
// sends exactly, or the checks that no request was made would pass without proving anything.
const std::string kRemote = "/api/v1/admin/remote-access";
const std::string kProfile = "/api/v1/device/connection-profile";
const std::string kTest = "/api/v1/admin/remote-access/custom-domain/test";
const std::string kFreeAddress = "/api/v1/admin/remote-access/larkspen-address";
const QString kSupport = QStringLiteral("help@larkspen.test");

// Wraps the timer's sleep in a task so that the fixture's run() can drive it. The time that passes
// is the virtual time of the given source.
QCoro::Task<void> pause(TimerSource& timers, qint64 ms) { co_await timers.sleep(ms); }

// Holds at most one section of each kind, built on demand over the fixture's controller. A test
// normally sets the NAS state first, calls loaded() and then makes the section, because the
// custom-domain section reads the profile as soon as it is created.
class SectionsTest : public test::SettingsControllerFixture {
protected:
  // The sections go first, since their callbacks reach into the controller and this fixture.
  void TearDown() override {
    domain_.reset();
    address_.reset();
    SettingsControllerFixture::TearDown();
  }

  // Replaces the whole stored configuration, so keys left out are gone rather than kept. A
  // controller that has already loaded does not see the change until it reads again.
  void atNas(nlohmann::ordered_json config) {
    fakes::SettingsNasState& st = fakes::settingsState(nas);
    std::lock_guard lock(st.mutex);
    st.remoteAccess = std::move(config);
  }
  template <typename F>
  void withNas(F change) {
    // The change runs with the mutex held, so it must not call atNas or withNas itself, which
    // would lock the same mutex again.
    fakes::SettingsNasState& st = fakes::settingsState(nas);
    std::lock_guard lock(st.mutex);
    change(st);
  }
  // Sets the answer for the connection profile, which is kept in a different state object from the
  // settings.
  void profileAtNas(nlohmann::json profile) {
    fakes::DataPlaneNasState& st = fakes::dataPlaneState(nas);
    std::lock_guard lock(st.mutex);
    st.connectionProfile = std::move(profile);
  }
  // Counts every GET of the profile: the load at creation, the poll's reads and the reload after a
  // save. Expected numbers must therefore include the load, which is usually the first.
  int reads() { return nas.server().requestCount("GET", kProfile); }
  void wait(qint64 ms) { run(pause(timers, ms)); }

  // The section as the tab makes it, over the loaded settings; the virtual time of
  // every poll read's answer is kept.
  CustomDomainSectionModel& domainSection() {
    CustomDomainSectionDeps deps;
    deps.settings = [this] { return controller.get(); };
    deps.repository = [this] { return repository(); };
    deps.timers = &timers;
    domain_ = std::make_unique<CustomDomainSectionModel>(std::move(deps));
    // Any change fires this, so the poll count is compared with the times already kept, and a time
    // is added only when the count has moved. Using the model as context ends the connection with
    // it.
    QObject::connect(domain_.get(), &CustomDomainSectionModel::changed, domain_.get(), [this] {
      if (domain_->pollReads() != int(answeredAt_.size()) && !domain_->saving())
        answeredAt_.push_back(timers.monotonicMs());
    });
    // Gives the load at creation time to be answered before the test looks at the section.
    wait(100);
    return *domain_;
  }
  LarkspenAddressSectionModel& addressSection() {
    LarkspenAddressSectionDeps deps;
    // Looked up at each call, so the section does not keep a controller pointer of its own.
    deps.settings = [this] { return controller.get(); };
    deps.clipboard = [this]() -> std::shared_ptr<Clipboard> { return clipboard_; };
    deps.notices = [this] { return &notices_; };
    deps.supportEmail = kSupport;
    deps.freeAddressDomain = QStringLiteral("free.example");
    address_ = std::make_unique<LarkspenAddressSectionModel>(std::move(deps));
    return *address_;
  }
  // Drives the action to its end, so the caller can check the outcome at once. The invokable
  // methods only start an action and need a wait afterwards.
  void act(LarkspenAddressSectionModel& section, bool turnOff) { run(section.run(turnOff)); }

  std::unique_ptr<CustomDomainSectionModel> domain_;
  std::vector<qint64> answeredAt_;
  std::unique_ptr<LarkspenAddressSectionModel> address_;
  // Shared with the section, so a test can read what was copied.
  std::shared_ptr<test::MemoryClipboard> clipboard_ = std::make_shared<test::MemoryClipboard>();
  NoticeQueue notices_{timers};
};

// --- custom domain ---------------------------------------------------------------

TEST_F(SectionsTest, ADomainThatNeverGoesLiveIsRead17TimesSevenSecondsApart) {
  // Switched on but not healthy, which is the state that makes the section poll from its creation.
  atNas({{"custom_domain", "nas.example.com"}, {"custom_domain_enabled", true}, {"acme_email", "you@example.com"}});
  loaded();
  CustomDomainSectionModel& section = domainSection();
  EXPECT_EQ(section.domain(), QStringLiteral("nas.example.com"));
  EXPECT_EQ(section.email(), QStringLiteral("you@example.com"));
  EXPECT_EQ(reads(), 1);  // the load at creation
  // Taken up to 100 ms after the load was answered, because domainSection() waits that long. This
  // is why the first poll answer may come from 6900 to 7000 ms later.
  const qint64 started = timers.monotonicMs();
  // Far more than 17 reads need: 17 times 7 s is 119 s. The count therefore shows that the poll
  // stopped by itself.
  wait(10 * 60 * 1000);
  EXPECT_EQ(reads(), 1 + CustomDomainSectionModel::kPollReads);
  ASSERT_EQ(answeredAt_.size(), size_t(CustomDomainSectionModel::kPollReads));
  EXPECT_GE(answeredAt_.front() - started, 6900);
  EXPECT_LE(answeredAt_.front() - started, 7000);
  for (size_t i = 1; i < answeredAt_.size(); ++i) EXPECT_EQ(answeredAt_[i] - answeredAt_[i - 1], 7000) << i;
  EXPECT_FALSE(section.polling());
  EXPECT_FALSE(section.healthy());
  // No timer is left, so the poll has ended and is not merely between two reads.
  EXPECT_EQ(timers.pendingCount(), 0);
}

TEST_F(SectionsTest, ASlowReadDelaysTheNextOneAndNoneOverlap) {
  atNas({{"custom_domain", "nas.example.com"}, {"custom_domain_enabled", true}});
  loaded();
  CustomDomainSectionModel& section = domainSection();
  ASSERT_EQ(reads(), 1);
  // Lets virtual time reach the next read and keeps its answer back. The request itself travels on
  // real time, so the helper waits until the server holds it before the test goes on.
  const auto holdNextRead = [this](int readsBefore, qint64 advanceMs) {
    nas.server().setFault("GET", kProfile, fakes::Fault{.hold = true, .times = 1});
    timers.advance(advanceMs);
    ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", kProfile) == 1; }));
    ASSERT_EQ(reads(), readsBefore + 1);
  };
  // Moves in small steps and drains events after each, so a timer that came due would get its
  // chance to send an overlapping read.
  const auto pass = [this](qint64 ms, qint64 stepMs) {
    for (qint64 done = 0; done < ms; done += stepMs) {
      timers.advance(stepMs);
      test::drainEvents();
    }
  };

  // Answered after 10 s: the next read starts 7 s after that answer, not on a beat.
  holdNextRead(1, 7000);
  pass(10000, 1000);
  EXPECT_EQ(reads(), 2);
  ASSERT_EQ(nas.server().release("GET", kProfile), 1);
  ASSERT_TRUE(test::waitUntil([&] { return answeredAt_.size() == 1; }));
  // One millisecond short of the interval; the next holdNextRead supplies the last one and expects
  // the read to start exactly then.
  timers.advance(6999);
  test::drainEvents();
  EXPECT_EQ(reads(), 2);

  // Held for 20 s (past the client's own limit): still one read at a time, and the poll
  // goes on once that read gave up.
  holdNextRead(2, 1);
  pass(20000, 1000);
  EXPECT_EQ(reads(), 3);
  // A read that fails does not end the poll.
  EXPECT_TRUE(section.polling());
  nas.server().release("GET", kProfile);
  // The read's failure comes back from the client's thread, on real time: the next read
  // is 7 s after it lands, so the clock moves on only while waiting for that read.
  ASSERT_TRUE(test::waitUntil([&] {
    timers.advance(1000);
    test::drainEvents();
    return reads() == 4;
  }));
  // Four requests less the load at creation.
  EXPECT_EQ(section.pollReads(), 3);
}

// Two reads overlap here, one from the poll and one from a save, and the older one is answered
// last. The section must keep the result of the newer read.
TEST_F(SectionsTest, APollReadAnsweredAfterTheSavesReloadDoesNotBringBackItsOlderHealth) {
  atNas({{"custom_domain", "nas.example.com"}, {"custom_domain_enabled", true}});
  loaded();
  CustomDomainSectionModel& section = domainSection();
  ASSERT_FALSE(section.healthy());

  // The poll's read is held with the answer the NAS had then: not yet live.
  nlohmann::json before = fakes::connectionProfileJson(nas);
  before["custom_domain"] = {{"domain", "nas.example.com"}, {"enabled", true}, {"healthy", false}};
  // The body is dumped now, so the held answer stays at not healthy whatever the NAS is told
  // later.
  nas.server().setFault("GET", kProfile, fakes::Fault{.status = 200, .body = before.dump(), .hold = true, .times = 1});
  timers.advance(7000);
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", kProfile) == 1; }));

  // Meanwhile the certificate came and a save's reload finds the domain live.
  nlohmann::json live = before;
  live["custom_domain"]["healthy"] = true;
  live["custom_domain"]["cert_expiry"] = "2027-03-04T23:30:00Z";
  profileAtNas(live);
  // Runs to its end while the poll's read is still held, which fixes the order of the two answers.
  run(section.runSave(true));
  ASSERT_TRUE(section.healthy());

  ASSERT_EQ(nas.server().release("GET", kProfile), 1);
  ASSERT_TRUE(test::waitUntil([&] { return !section.polling(); }));
  test::drainEvents();
  EXPECT_TRUE(section.healthy());
  // The expiry is 23:30 UTC, so a shift to local time would show 5 March in zones east of UTC.
  EXPECT_EQ(section.liveText(), QStringLiteral("Live — certificate renews before 2027-03-04."));
  wait(60 * 1000);
  // The load, the held poll read and the save's reload; the late answer must not set off another
  // read.
  EXPECT_EQ(reads(), 3);
}

TEST_F(SectionsTest, ThePollStopsAtTheReadThatFindsTheDomainLive) {
  atNas({{"custom_domain", "nas.example.com"}, {"custom_domain_enabled", true}});
  // The load at creation is the first read; the fifth poll read is the sixth.
  withNas([](fakes::SettingsNasState& st) {
    // Counted over all profile reads: the load is number 1 and the poll makes numbers 2 to 6.
    st.customDomainHealthyAtRead = 6;
    st.customDomainCertExpiry = "2027-03-04T23:30:00Z";
  });
  loaded();
  CustomDomainSectionModel& section = domainSection();
  EXPECT_FALSE(section.healthy());
  EXPECT_EQ(section.liveText(), QString());
  // Long enough for all 17 reads, so stopping after five is due to the domain being live.
  wait(5 * 60 * 1000);
  EXPECT_EQ(reads(), 6);
  EXPECT_EQ(section.pollReads(), 5);
  EXPECT_TRUE(section.healthy());
  EXPECT_FALSE(section.polling());
  EXPECT_EQ(section.liveText(), QStringLiteral("Live — certificate renews before 2027-03-04."));
}

TEST_F(SectionsTest, ALiveDomainWithoutAnExpiryHasNoLiveBannerAndIsNotPolled) {
  atNas({{"custom_domain", "nas.example.com"}, {"custom_domain_enabled", true}});
  nlohmann::json profile = fakes::connectionProfileJson(nas);
  // Two addresses, to show that the port text lists both in the order given.
  profile["lan"]["ips"] = {"192.168.1.20", "10.0.0.7"};
  profile["custom_domain"] = {{"domain", "nas.example.com"}, {"enabled", true}, {"healthy", true}};
  profileAtNas(profile);
  loaded();
  CustomDomainSectionModel& section = domainSection();
  EXPECT_TRUE(section.healthy());
  // The banner is worded around the expiry date, so it stays empty without one even though the
  // domain is healthy.
  EXPECT_EQ(section.liveText(), QString());
  EXPECT_EQ(section.portText(), QStringLiteral("Port-forward this to: 192.168.1.20, 10.0.0.7 (ports 80 and 443)."));
  wait(60 * 1000);
  EXPECT_EQ(reads(), 1);
}

TEST_F(SectionsTest, AFailedProfileReadKeepsWhatWasKnown) {
  atNas({{"custom_domain", "nas.example.com"}, {"custom_domain_enabled", false}});
  // Set before the section exists and without a limit on its uses, so the very first read fails
  // and no address is known.
  nas.server().setFault("GET", kProfile, fakes::Fault{.status = 500});
  loaded();
  CustomDomainSectionModel& section = domainSection();
  EXPECT_TRUE(section.lanAddresses().isEmpty());
  EXPECT_EQ(section.portText(), QStringLiteral("Port-forward this device once its address is detected."));
  EXPECT_EQ(section.dnsText(), QStringLiteral("Create an A record for nas.example.com pointing at your home's public "
                                              "IP address (check your router, or search \"what is my IP\")."));
  // Off at creation: no poll.
  wait(60 * 1000);
  // The one request is the failed load, which is not repeated while the domain is off.
  EXPECT_EQ(reads(), 1);
  EXPECT_FALSE(section.polling());
}

TEST_F(SectionsTest, TheTestShowsTheTextForItsCodeElseTheNasMessage) {
  struct Case {
    const char* code;  // nullptr: the test passes
    const char* text;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"NETWORK_DNS_MISMATCH", "This domain does not point at this device yet. Check the DNS record and try again."},
      {"NETWORK_UNREACHABLE",
       "This device could not be reached from the internet. Check that ports 80 and 443 are forwarded to it."},
      {"RATE_LIMIT_ACME", "Too many certificate requests recently. Wait a while and try again."},
      {"NETWORK_PORT_BIND_DENIED", "This device does not have permission to use ports 80 and 443."},
      {"NETWORK_PORT_IN_USE", "Another program is already using port 80 or 443 on this device."},
      {"NETWORK_SOMETHING_NEW", "The NAS's own words about it"},
  };
  // The surrounding spaces must be gone from the request checked at the end.
  atNas({{"custom_domain", "  nas.example.com "}, {"acme_email", " you@example.com  "}});
  loaded();
  CustomDomainSectionModel& section = domainSection();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code ? c.code : "passes");
    // The NAS's message is set for every row. A known code must therefore win over it, a passing
    // test must leave the error empty, and only the unknown code may show it.
    withNas([&](fakes::SettingsNasState& st) {
      st.customDomainTestCode = c.code ? std::optional<std::string>(c.code) : std::nullopt;
      st.customDomainTestMessage = "The NAS's own words about it";
    });
    run(section.runTest());
    EXPECT_FALSE(section.testing());
    EXPECT_EQ(section.testPassed(), c.code == nullptr);
    EXPECT_EQ(section.testError(), QString::fromUtf8(c.text));
  }
  const auto sent = fakes::settingsCalls(nas, "POST", kTest);
  // One request for each row, so no run was skipped or sent twice.
  ASSERT_EQ(sent.size(), std::size(cases));
  EXPECT_EQ(sent.back().body, (nlohmann::ordered_json{{"domain", "nas.example.com"}, {"email", "you@example.com"}}));
  // The result stays while the fields are edited.
  section.setDomain(QStringLiteral("other.example.com"));
  EXPECT_EQ(section.testError(), QStringLiteral("The NAS's own words about it"));
}

// The domain is only spaces, so the check has to look at the trimmed text. The email is valid,
// which leaves the domain as the only reason to refuse.
TEST_F(SectionsTest, ABlankDomainCanBeNeitherTestedNorActivated) {
  atNas({{"custom_domain", "   "}, {"acme_email", "you@example.com"}});
  loaded();
  CustomDomainSectionModel& section = domainSection();
  EXPECT_TRUE(section.domainBlank());
  section.test();
  section.save(true);
  section.submitEmail();
  // The three calls above return at once, so this gives a wrongly started request time to arrive.
  wait(1000);
  EXPECT_TRUE(fakes::settingsCalls(nas, "POST", kTest).empty());
  EXPECT_TRUE(fakes::settingsCalls(nas, "PUT", kRemote).empty());
}

TEST_F(SectionsTest, ActivateStartsThePollAndDisableStopsIt) {
  // Tunnel settings are present from the start, to show below that a save of the custom domain
  // sends them back unchanged.
  atNas({{"cloudflare_enabled", true}, {"cloudflare_url", "https://quick.example.org"}});
  loaded();
  CustomDomainSectionModel& section = domainSection();
  section.setDomain(QStringLiteral(" nas.example.com "));
  section.setEmail(QStringLiteral("you@example.com "));
  // Submitting the email field activates the domain, as the enabled flag in the request shows.
  section.submitEmail();
  // Set before the call returns, ahead of any answer from the NAS.
  ASSERT_TRUE(section.saving());
  wait(100);
  EXPECT_FALSE(section.saving());
  const auto puts = fakes::settingsCalls(nas, "PUT", kRemote);
  ASSERT_EQ(puts.size(), 1u);
  // The ordered JSON type compares the order of the keys too, so new ones must be expected where
  // the client puts them.
  EXPECT_EQ(puts[0].body, (nlohmann::ordered_json{{"cloudflare_enabled", true},
                                                  {"cloudflare_url", "https://quick.example.org"},
                                                  {"custom_domain", "nas.example.com"},
                                                  {"acme_email", "you@example.com"},
                                                  {"custom_domain_enabled", true}}));
  EXPECT_TRUE(controller->state().remoteAccess.customDomainEnabled);
  EXPECT_EQ(reads(), 2);  // creation, then after the save
  EXPECT_TRUE(section.polling());
  // One full interval and a small margin, enough for exactly one poll read.
  wait(7100);
  EXPECT_EQ(reads(), 3);

  run(section.runSave(false));
  EXPECT_FALSE(section.polling());
  EXPECT_FALSE(controller->state().remoteAccess.customDomainEnabled);
  // Taken after the save has finished, so its own reload is included and only a surviving poll
  // could raise the count.
  const int afterDisable = reads();
  wait(60 * 1000);
  EXPECT_EQ(reads(), afterDisable);
}

TEST_F(SectionsTest, ASaveOfALiveDomainDoesNotPoll) {
  atNas({{"custom_domain", "nas.example.com"}, {"custom_domain_enabled", true}});
  // Live from the first read on, so the section does not poll at creation either.
  withNas([](fakes::SettingsNasState& st) { st.customDomainHealthyAtRead = 1; });
  loaded();
  CustomDomainSectionModel& section = domainSection();
  ASSERT_TRUE(section.healthy());
  run(section.runSave(true));
  EXPECT_FALSE(section.polling());
  wait(60 * 1000);
  // The load and the save's reload. A minute would hold eight more reads if the save had started a
  // poll.
  EXPECT_EQ(reads(), 2);
}

TEST_F(SectionsTest, ARefusedSaveStillReloadsAndPolls) {
  atNas({{"custom_domain", "nas.example.com"}});
  loaded();
  CustomDomainSectionModel& section = domainSection();
  // The NAS turns the change down, so its stored domain stays off; the error reaches the user
  // through the controller's state.
  refuse("PUT", kRemote, "No room for that");
  run(section.runSave(true));
  EXPECT_FALSE(section.saving());
  EXPECT_EQ(controller->state().error, QStringLiteral("No room for that"));
  EXPECT_EQ(reads(), 2);
  // The poll follows the save that was asked for, even though the NAS did not accept it.
  EXPECT_TRUE(section.polling());
}

TEST_F(SectionsTest, ThePollEndsWithTheSection) {
  atNas({{"custom_domain", "nas.example.com"}, {"custom_domain_enabled", true}});
  loaded();
  domainSection();
  // Lets one poll read happen first, so the section is destroyed while the wait for the next one
  // is running.
  wait(7100);
  ASSERT_EQ(reads(), 2);
  domain_.reset();
  wait(60 * 1000);
  EXPECT_EQ(reads(), 2);
  // The pending wait is gone together with the section, not just ignored when it comes due.
  EXPECT_EQ(timers.pendingCount(), 0);
}

// --- free address ----------------------------------------------------------------

TEST_F(SectionsTest, AFailedTurnOnShowsTheTextOfItsCode) {
  struct Case {
    const char* code;
    std::string text;
  };
  // Built at run time because it contains the support address, which is why the text column is a
  // std::string.
  const std::string disabled =
      "This address was turned off by Larkspen. Contact " + kSupport.toStdString() + " if you think that is a mistake.";
  const Case cases[] = {
      {"NETWORK_LARKSPEN_ACCOUNT_LIMIT",
       "This account already has 3 free Larkspen addresses. Release one on another NAS, or use your own domain."},
      {"NETWORK_LARKSPEN_POOL_FULL",
       "Free Larkspen addresses are all taken right now. You can still use your own domain with the Cloudflare setup "
       "wizard below."},
      {"NETWORK_LARKSPEN_CLOSED",
       "Free Larkspen addresses are not open yet. You can use your own domain with the Cloudflare setup wizard below."},
      {"NETWORK_LARKSPEN_RATE_LIMITED", "Too many tries in a short time. Please wait a little and try again."},
      {"NETWORK_LARKSPEN_DISABLED", disabled},
      {"NETWORK_LARKSPEN_BAD_PORT",
       "This NAS is not listening on a port Larkspen can reach. Restart the NAS and try again."},
      {"NETWORK_LARKSPEN_BAD_REQUEST",
       "Larkspen could not understand this NAS's request. Update the NAS and try again."},
      {"NETWORK_LARKSPEN_UNAUTHORIZED", "Larkspen did not accept this NAS. Sign in again and try once more."},
      {"NETWORK_LARKSPEN_NAME_UNAVAILABLE", "We could not find a free name for this NAS. Try again in a moment."},
      {"NETWORK_LARKSPEN_UPSTREAM", "The address service had a hiccup. Please try again in a minute."},
      {"NETWORK_LARKSPEN_UNREACHABLE",
       "This NAS could not reach the address service. Check its internet connection and try again."},
      {"NETWORK_LARKSPEN_OWN_DOMAIN",
       "This NAS already uses your own domain. Turn that off first if you want a free Larkspen address instead."},
      {"NETWORK_LARKSPEN_NO_IDENTITY", "This NAS is not set up yet. Finish claiming it first, then try again."},
      {"NETWORK_LARKSPEN_SOMETHING_NEW", "Something went wrong getting a free address. Please try again."},
  };
  loaded();
  LarkspenAddressSectionModel& section = addressSection();
  // One section goes through all the codes, so each round also shows that the error before it was
  // replaced.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    withNas([&](fakes::SettingsNasState& st) { st.larkspenAddressCode = c.code; });
    act(section, false);
    EXPECT_FALSE(section.busy());
    EXPECT_EQ(section.errorCode(), QString::fromLatin1(c.code));
    EXPECT_EQ(section.errorText().toStdString(), c.text);
    // A refused turn-on must leave the settings showing the address as off.
    EXPECT_FALSE(controller->state().remoteAccess.larkspenAddress);
  }
  // A failed turn-off has one text whatever its code; no answer has its own per direction.
  withNas([](fakes::SettingsNasState& st) { st.larkspenReleaseCode = "NETWORK_LARKSPEN_OWN_DOMAIN"; });
  // This code has a text of its own for a turn-on, which makes it a good check that a turn-off
  // does not use it.
  act(section, true);
  EXPECT_EQ(section.errorText(), QStringLiteral("Something went wrong turning the address off. Please try again."));
  withNas([](fakes::SettingsNasState& st) { st.larkspenReleaseCode.reset(); });
  // No answer, and the re-read still shows the address on (or, below, off).
  atNas({{"larkspen_address", true}, {"cloudflare_hostname", "name-a1b2c3.free.example"}});
  // (Qt sends a bodiless DELETE again by itself after a cut: every attempt drops.)
  nas.server().setFault("DELETE", kFreeAddress, fakes::Fault{.drop = true});
  act(section, true);
  // The DELETE fault has no limit on its uses, so it is removed before the next part.
  nas.server().clearFaults();
  EXPECT_EQ(section.errorCode(), QStringLiteral("RUNTIME_NETWORK"));
  EXPECT_EQ(section.errorText(), QStringLiteral("The NAS did not answer, so it is not clear the address was turned "
                                                "off. Check again once the NAS is reachable."));
  // Back to no address. The re-read after the lost answer then contradicts the turn-on, and the
  // error stays.
  atNas(nlohmann::ordered_json::object());
  nas.server().setFault("POST", kFreeAddress, fakes::Fault{.drop = true, .times = 1});
  act(section, false);
  EXPECT_EQ(section.errorText(), QStringLiteral("The NAS did not answer, so it is not clear the address was turned "
                                                "on. Check again once the NAS is reachable."));
}

TEST_F(SectionsTest, TryAgainRepeatsAFailedTurnOff) {
  // The address starts out on, so there is something to release.
  atNas(
      {{"cloudflare_enabled", true}, {"larkspen_address", true}, {"cloudflare_hostname", "name-a1b2c3.free.example"}});
  loaded();
  LarkspenAddressSectionModel& section = addressSection();
  // Makes the first release fail; removing the code later lets the repeated one succeed.
  withNas([](fakes::SettingsNasState& st) { st.larkspenReleaseCode = "NETWORK_LARKSPEN_UPSTREAM"; });
  act(section, true);
  ASSERT_EQ(section.errorCode(), QStringLiteral("NETWORK_LARKSPEN_UPSTREAM"));
  EXPECT_TRUE(section.lastWasTurnOff());
  withNas([](fakes::SettingsNasState& st) { st.larkspenReleaseCode.reset(); });
  // Only starts the action, so busy can be seen before the wait below lets it finish.
  section.tryAgain();
  EXPECT_TRUE(section.busy());
  EXPECT_EQ(section.errorCode(), QString());  // the start clears it
  wait(100);
  EXPECT_FALSE(section.busy());
  EXPECT_EQ(section.errorCode(), QString());
  // Both attempts were releases and no turn-on was sent, so the direction of the failed action was
  // kept.
  EXPECT_EQ(fakes::settingsCalls(nas, "DELETE", kFreeAddress).size(), 2u);
  EXPECT_TRUE(fakes::settingsCalls(nas, "POST", kFreeAddress).empty());
  EXPECT_FALSE(controller->state().remoteAccess.larkspenAddress);
}

// The counterpart of the lost answers above: here the re-read agrees with what was asked, so the
// action counts as done and shows no error.
TEST_F(SectionsTest, ATurnOnWhoseAnswerWasLostCountsWhenTheNasShowsItOn) {
  loaded();
  LarkspenAddressSectionModel& section = addressSection();
  // The NAS applied it; only its answer went missing.
  atNas(
      {{"cloudflare_enabled", true}, {"larkspen_address", true}, {"cloudflare_hostname", "name-a1b2c3.free.example"}});
  // Drops every answer to the turn-on, which leaves the re-read as the only source for the
  // outcome.
  nas.server().setFault("POST", kFreeAddress, fakes::Fault{.drop = true});
  act(section, false);
  EXPECT_EQ(section.errorCode(), QString());
  EXPECT_TRUE(controller->state().remoteAccess.larkspenAddress);
}

TEST_F(SectionsTest, CopyPutsTheAddressWithItsSchemeOnTheClipboard) {
  loaded();
  LarkspenAddressSectionModel& section = addressSection();
  // Given without a scheme, as the settings hold the host name; the section adds https so that the
  // copied text opens as a link.
  section.copyAddress(QStringLiteral("name-a1b2c3.free.example"));
  EXPECT_EQ(clipboard_->copied, QStringList{QStringLiteral("https://name-a1b2c3.free.example")});
  EXPECT_EQ(notices_.message(), QStringLiteral("Address copied"));
  // The domain in the sample comes from the dependencies, here free.example, and is not fixed in
  // the text.
  EXPECT_EQ(section.sampleText(), QStringLiteral("One switch gives this NAS a name-xxxxxx.free.example address that "
                                                 "works from the web app, with no router setup."));
}

}  // namespace
}  // namespace lk
