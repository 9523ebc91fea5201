/*
 * Runs the status state against a fake NAS over a real client and repository, with virtual timers.
 * A fixture signs one user in, and each test changes the NAS's answer, reads again and compares
 * what the state then shows. Faults set on the status route supply odd bodies, errors and dropped
 * connections, and a held request lets an invalidation land in the middle of a read.
 */
#include "features/auth/totp_status_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/api/api_exception.h"
#include "core/utils/json/json_read.h"
#include "fakes/fake_nas.h"
#include "fakes/nas_auth_routes.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

class TotpStatusFixture : public ::testing::Test {
protected:
  void SetUp() override {
    fk::installNasAuthRoutes(nas);
    user = nas.addUser("owner@example.test", "Owner", "owner").id;
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(user).accessToken, timers);
  }
  void TearDown() override { client->close(); }

  // Members are destroyed in reverse order, so the client and the repository go before the NAS and
  // the timers they were set up with.
  test::VirtualTimerSource timers;
  fk::FakeNas nas;
  std::string user;
  std::shared_ptr<HttpClient> client;
  // The lambda looks at client when called, so the repository may be built before SetUp() assigns
  // it.
  SettingsRepository repository{[this] { return client; }};
};

// The two-factor status: read at the fake NAS into the state the settings screens
// show; a failed read keeps what was shown, and one that ends after the state was
// invalidated leaves no trace.
class TotpStatusTest : public TotpStatusFixture {
protected:
  static constexpr const char* kPath = "/api/v1/auth/totp";

  void refresh() { test::runTaskVirtual(state.refreshTotpStatus(), timers); }

  TotpStatusState state{[this] { return std::make_shared<SettingsRepository>([this] { return client; }); }};
};

TEST_F(TotpStatusTest, AnEnrolmentShowsAfterTheNextRead) {
  int changes = 0;
  QObject::connect(&state, &TotpStatusState::changed, [&] { ++changes; });
  refresh();
  EXPECT_EQ(state.status(), TotpStatus{});
  // The answer equals the default status already held, so set() returns before the signal.
  EXPECT_EQ(changes, 0);

  test::runTaskVirtual(repository.confirmTotp(QStringLiteral("123456"), std::nullopt), timers);
  fk::nasAuthState(nas).totpRequired = true;
  refresh();
  EXPECT_EQ(state.status(), (TotpStatus{.enrolled = true, .required = true}));
  // Both flags turned true in one read, which gives one signal, not one per flag.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(nas.server().requestCount("GET", kPath), 2);
}

TEST_F(TotpStatusTest, AbsentOrOddFlagsReadAsFalse) {
  fk::Fault fault;
  fault.status = 200;
  // "enrolled" is a string instead of a boolean and "required" is absent; neither may count as
  // true or fail the read.
  fault.body = R"({"enrolled": "yes", "other": true})";
  nas.server().setFault("GET", kPath, fault);
  refresh();
  EXPECT_EQ(state.status(), TotpStatus{});
}

TEST_F(TotpStatusTest, AFailedReadKeepsTheStatusShown) {
  fk::nasAuthState(nas).totpEnrolled.insert(user);
  refresh();
  ASSERT_TRUE(state.enrolled());
  struct Case {
    const char* name;
    fk::Fault fault;
  };
  const Case cases[] = {
      {"a NAS error", {.status = 500, .body = R"({"error_code":"RUNTIME_INTERNAL"})"}},
      {"not an object", {.status = 200, .body = "[true]"}},
      {"a dropped connection", {.drop = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nas.server().clearFaults();
    nas.server().setFault("GET", kPath, c.fault);
    refresh();
    EXPECT_TRUE(state.enrolled());
  }
  // Here the repository exists but its client is null; the read must still finish, leaving the
  // default status.
  TotpStatusState offline([] { return std::make_shared<SettingsRepository>([] { return nullptr; }); });
  test::runTaskVirtual(offline.refreshTotpStatus(), timers);
  EXPECT_EQ(offline.status(), TotpStatus{});
}

TEST_F(TotpStatusTest, AReadEndingAfterAnInvalidationLeavesNoTrace) {
  fk::nasAuthState(nas).totpEnrolled.insert(user);
  refresh();
  ASSERT_TRUE(state.enrolled());

  fk::nasAuthState(nas).totpRequired = true;
  // The held answer keeps the read suspended until release(), so invalidate() surely runs before
  // it ends.
  nas.server().setFault("GET", kPath, fk::Fault{.hold = true});
  auto out = std::make_shared<test::detail::Outcome<void>>();
  // Started detached because the test has to act while the read is still waiting; the outcome
  // tells later that it ended and how.
  runDetached(test::detail::capture(state.refreshTotpStatus(), out));
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", kPath) == 1; }));
  state.invalidate();
  EXPECT_EQ(state.status(), TotpStatus{});
  nas.server().clearFaults();
  nas.server().release("GET", kPath);
  ASSERT_TRUE(test::waitUntil([&] { return out->done; }));
  EXPECT_FALSE(out->error);
  EXPECT_EQ(state.status(), TotpStatus{});

  // Only the read begun before the invalidation is dropped; a new one takes the current generation
  // and is stored.
  refresh();
  EXPECT_EQ(state.status(), (TotpStatus{.enrolled = true, .required = true}));
}

}  // namespace
}  // namespace lk
