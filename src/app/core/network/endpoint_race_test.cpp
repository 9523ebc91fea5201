/*
 * Checks the endpoint race, the sequential resolver and the rules that choose routes, against
 * scripted probe answers on virtual time. A race test fills the script with answer(), starts the
 * race, moves the clock and then reads the result together with the recorded start times or finish
 * order. The script is shared between fixture and probe coroutines, so probes that outlast a
 * decided race still have it. The pending timer count shows whether a race left a timer behind.
 */
#include "core/network/endpoint_race.h"

#include <gtest/gtest.h>

#include <QMap>

#include <memory>

#include "support/test_support.h"

namespace lk {
namespace {

// Scripted answers on virtual time: each URL answers after its delay; a URL without
// a script fails at once. Records when each probe started.
struct Script {
  struct Answer {
    qint64 delayMs;
    bool ok;
    bool throws = false;
  };
  test::VirtualTimerSource* timers = nullptr;
  QMap<QString, Answer> answers;
  QMap<QString, qint64> startedAt;
  QStringList finished;
};

// Taking the script and the URL by value puts copies in the coroutine frame, so they outlive the
// caller across the sleep. A URL counts as finished even when the probe then throws, because the
// append comes before the throw.
QCoro::Task<bool> scripted(std::shared_ptr<Script> script, QString url) {
  script->startedAt.insert(url, script->timers->monotonicMs());
  const auto answer = script->answers.value(url, Script::Answer{0, false});
  if (answer.delayMs > 0) co_await script->timers->sleep(answer.delayMs);
  script->finished.append(url);
  if (answer.throws) throw std::runtime_error("probe failed");
  co_return answer.ok;
}

ConnectionProfile profile(const char* json) { return ConnectionProfile::fromJsonText(QByteArray(json)); }

const char* kLanAndDomain = R"({"device_id":"nas-1","lan":{"ips":["10.0.0.1","10.0.0.2"],"port":7070},
  "custom_domain":{"domain":"nas.example.test","enabled":true,"healthy":true},
  "cloudflare":{"enabled":true,"url":"https://t.example.test"}})";

struct EndpointRaceTest : ::testing::Test {
  test::VirtualTimerSource timers;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  // Copies the script pointer, so script must be declared before probe; the clock is filled in
  // later by SetUp, before a test body starts a probe.
  EndpointProbe probe = [s = script](QString url) { return scripted(s, std::move(url)); };

  void SetUp() override { script->timers = &timers; }

  void answer(const char* url, qint64 delayMs, bool ok, bool throws = false) {
    script->answers.insert(QString::fromLatin1(url), {delayMs, ok, throws});
  }
  test::Started<RaceOutcome> race(const ConnectionProfile& p) {
    return test::Started<RaceOutcome>(
        raceEndpoints(probe, p, eligibleRungs(false, false, p, std::nullopt), std::nullopt, timers));
  }
};

TEST_F(EndpointRaceTest, LanWinsBeforeTheCustomDomainStarts) {
  answer("http://10.0.0.1:7070", 50, false);
  answer("http://10.0.0.2:7070", 250, true);
  answer("https://nas.example.test", 10, true);
  auto r = race(profile(kLanAndDomain));
  // The second address answers at 250 ms, before the 300 ms at which the domain tier would start,
  // so the domain's fast 10 ms answer gets no chance.
  timers.advance(250);
  ASSERT_TRUE(r.done());
  EXPECT_EQ(r.result(), (ResolvedEndpoint{"http://10.0.0.2:7070", ConnTransport::lan}));
  EXPECT_FALSE(script->startedAt.contains("https://nas.example.test"));
  EXPECT_EQ(timers.pendingCount(), 0);  // the 300 ms tier timer is gone
}

TEST_F(EndpointRaceTest, FailedTierStartsTheNextAtOnce) {
  answer("http://10.0.0.1:7070", 40, false);
  answer("http://10.0.0.2:7070", 100, false, /*throws=*/true);  // a failure counts as no
  answer("https://nas.example.test", 20, true);
  auto r = race(profile(kLanAndDomain));
  // The last LAN probe ends at 100 ms and the domain needs 20 ms more, which gives 120; waiting
  // for the 300 ms tier timer would leave the race undone here.
  timers.advance(120);
  ASSERT_TRUE(r.done());
  EXPECT_EQ(script->startedAt.value("https://nas.example.test"), 100);
  EXPECT_EQ(r.result(), (ResolvedEndpoint{"https://nas.example.test", ConnTransport::customDomain}));
  EXPECT_FALSE(script->startedAt.contains("https://t.example.test"));
  EXPECT_EQ(timers.pendingCount(), 0);
}

TEST_F(EndpointRaceTest, FirstFinisherWinsAndLateResultsChangeNothing) {
  answer("http://10.0.0.1:7070", 280, true);
  answer("http://10.0.0.2:7070", 200, true);
  answer("https://nas.example.test", 900, true);
  const ConnectionProfile p = profile(kLanAndDomain);
  test::Started<RaceOutcome> r(raceEndpoints(probe, p, {ConnRung::lan, ConnRung::customDomain}, std::nullopt, timers));
  timers.advance(200);
  ASSERT_TRUE(r.done());
  const RaceOutcome first = r.result();
  EXPECT_EQ(first, (ResolvedEndpoint{"http://10.0.0.2:7070", ConnTransport::lan}));
  EXPECT_EQ(timers.pendingCount(), 1);  // only the other probe, left to run unheeded
  // Runs past the 280 ms answer of the losing probe. The domain is missing from the finish list
  // because the race was decided at 200 ms, before its tier began.
  timers.advance(2000);
  EXPECT_EQ(script->finished, QStringList{"http://10.0.0.2:7070"} << "http://10.0.0.1:7070");
  EXPECT_EQ(timers.pendingCount(), 0);
}

TEST_F(EndpointRaceTest, TiersByDelayAndNoneWhenEverythingFails) {
  const ConnectionProfile p = profile(kLanAndDomain);
  EXPECT_EQ(test::runTaskVirtual(raceEndpoints(probe, p, {}, std::nullopt, timers), timers), std::nullopt);

  // The cloudflare URL is left unscripted and so fails the moment it is probed, which ends the
  // race at 10 ms. The rungs are passed out of order to show that tier delay, not list order,
  // decides who starts.
  answer("https://o.example.test", 10, false);
  auto r =
      test::Started<RaceOutcome>(raceEndpoints(probe, p, {ConnRung::cloudflare, ConnRung::p2pDirect, ConnRung::origin},
                                               QString("https://o.example.test"), timers));
  timers.advance(1000);
  ASSERT_TRUE(r.done());
  EXPECT_EQ(r.result(), std::nullopt);
  // origin at 0; p2pDirect (no attempt) moves on at 10; cloudflare at 10, not at 600.
  EXPECT_EQ(script->startedAt.value("https://o.example.test"), 0);
  EXPECT_EQ(script->startedAt.value("https://t.example.test"), 10);
  EXPECT_EQ(timers.pendingCount(), 0);
}

TEST(EndpointRoutes, EligibilityAndUrls) {
  const ConnectionProfile p = profile(R"({"device_id":"n","lan":{"ips":["10.0.0.1","bad/host"],"port":7071},
    "custom_domain":{"domain":"nas.example.test","enabled":true,"healthy":false},
    "cloudflare":{"enabled":true,"url":"http://t.example.test"},"p2p":{"enabled":true}})");
  EXPECT_EQ(lanUrls(p), QStringList{"http://10.0.0.1:7071"});
  EXPECT_EQ(customDomainUrl(p), std::nullopt);  // enabled but unhealthy
  EXPECT_EQ(cloudflareUrl(p), std::nullopt);    // not https
  // Between this call and the next just the first flag changes, and p2pDirect goes with it.
  EXPECT_EQ(eligibleRungs(true, false, p, std::nullopt), (QList<ConnRung>{ConnRung::lan, ConnRung::p2pDirect}));
  EXPECT_EQ(eligibleRungs(false, false, p, std::nullopt), (QList<ConnRung>{ConnRung::lan}));
  EXPECT_EQ(eligibleRungs(true, true, p, QString("https://o")), (QList<ConnRung>{ConnRung::origin}));

  const ConnectionProfile all = profile(kLanAndDomain);
  EXPECT_EQ(eligibleRungs(false, true, all, std::nullopt),
            (QList<ConnRung>{ConnRung::customDomain, ConnRung::cloudflare}));
  EXPECT_EQ(cloudflareUrl(all), QString("https://t.example.test"));
}

TEST_F(EndpointRaceTest, ResolveTriesRoutesOneAfterAnother) {
  struct Dial {
    int calls = 0;
  };
  auto dial = std::make_shared<Dial>();
  // The count rises when the dial is called, not when its task is awaited. The inner coroutine
  // lambda captures nothing, so it does not matter that the lambda object is gone before the task
  // ends.
  P2pDial p2p = [dial]() -> QCoro::Task<std::optional<ResolvedEndpoint>> {
    ++dial->calls;
    return []() -> QCoro::Task<std::optional<ResolvedEndpoint>> {
      co_return ResolvedEndpoint{"http://127.0.0.1:9/tok", ConnTransport::p2pDirect};
    }();
  };
  const ConnectionProfile p = profile(kLanAndDomain);

  answer("https://t.example.test", 5, true);
  EXPECT_EQ(test::runTaskVirtual(resolveEndpoint(p, probe, false, p2p, std::nullopt), timers),
            (ResolvedEndpoint{"https://t.example.test", ConnTransport::cloudflare}));
  EXPECT_EQ(dial->calls, 0);
  // LAN addresses together, then the domain, then the tunnel, one after another.
  EXPECT_EQ(script->startedAt.value("http://10.0.0.1:7070"), 0);
  EXPECT_EQ(script->startedAt.value("http://10.0.0.2:7070"), 0);
  EXPECT_EQ(script->startedAt.value("https://t.example.test"), 0);

  // Replaces the tunnel's earlier yes, so the probed routes fail and the dial is the one left;
  // without a dial the same profile resolves to nothing.
  answer("https://t.example.test", 5, false);
  EXPECT_EQ(test::runTaskVirtual(resolveEndpoint(p, probe, false, p2p, std::nullopt), timers)->transport,
            ConnTransport::p2pDirect);
  EXPECT_EQ(dial->calls, 1);
  EXPECT_EQ(test::runTaskVirtual(resolveEndpoint(p, probe, false, std::nullopt, std::nullopt), timers), std::nullopt);

  answer("http://10.0.0.1:7070", 5, true);
  // Earlier resolves already recorded this address, so the check below means nothing unless the
  // record is emptied first.
  script->startedAt.clear();
  EXPECT_EQ(test::runTaskVirtual(resolveEndpoint(p, probe, true, std::nullopt, std::nullopt), timers), std::nullopt);
  EXPECT_FALSE(script->startedAt.contains("http://10.0.0.1:7070"));  // no LAN on the web
}

}  // namespace
}  // namespace lk
