/*
 * Runs the recognize sign-in against a fake NAS and a fake cloud that issues the ID tokens. Each
 * test drives the function from makeNasRecognizeFn to its end through run, then checks both the
 * outcome and what reached the token store. The cases cover a saved pair, the two answers that
 * save nothing, and failures that must be thrown.
 */
#include "core/nas_plane/nas_plane_recognize.h"

#include <gtest/gtest.h>

#include "core/api/api_exception.h"
#include "core/api/token_store.h"
#include "core/identity/device_model_source.h"
#include "core/identity/install_identity.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_nas.h"
#include "support/test_support.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

class FixedModel final : public DeviceModelSource {
public:
  QCoro::Task<std::optional<QString>> deviceModel() override { co_return QString::fromLatin1("Mac14,2"); }
};

struct Recognize : ::testing::Test {
  // Both users have a cloud account and so can get an ID token, but only member is also added to
  // the NAS. That difference alone makes stranger end in notFound.
  Recognize() {
    fk::installDataPlaneRoutes(nas);
    member = cloud.addUser("member@example.com").uid;
    stranger = cloud.addUser("stranger@example.com").uid;
    fk::addMembership(nas, member, "member@example.com");
  }

  std::optional<RecognizeStatus> run(const std::string& idToken, std::shared_ptr<PendingTokenStore> store) {
    NasRecognizeFn recognize = makeNasRecognizeFn(timers, identity);
    return test::runTask(recognize(QString::fromStdString(nas.baseUrl()), QString::fromStdString(idToken), store));
  }

  fk::FakeNas nas{fk::FakeNas::Options{"127.0.0.2"}};
  fk::FakeCloud cloud;
  test::VirtualTimerSource timers;
  MemorySecureStorage storage;
  FixedModel model;
  // Built from storage and model, so it must stay declared below them: members are initialised in
  // declaration order.
  InstallIdentity identity{storage, model};
  std::string member;
  std::string stranger;
};

TEST_F(Recognize, MemberGetsAPairThatTheNasAccepts) {
  auto store = std::make_shared<PendingTokenStore>();
  EXPECT_EQ(run(cloud.issueIdToken(member), store), RecognizeStatus::found);
  const std::optional<QString> access = test::runTask(store->access());
  ASSERT_TRUE(access);
  EXPECT_TRUE(test::runTask(store->refresh()));

  fk::HttpRequest probe;
  probe.headers.push_back({"Authorization", "Bearer " + access->toStdString()});
  // Presents the stored access token to the NAS itself, which shows that the saved text is a
  // working token and not merely some non-empty value.
  EXPECT_TRUE(nas.authenticate(probe));

  const auto& bodies = fk::dataPlaneState(nas).recognizeBodies;
  // One sign-in must send exactly one recognize request; a silent repeat would fail here.
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].value("install_id", ""), test::runTask(identity.id()).toStdString());
  // The part after the dot is FixedModel's answer, which keeps the model of the machine running
  // the test out of the expected label.
  EXPECT_EQ(bodies[0].value("install_label", ""), "Linux · Mac14,2");
}

TEST_F(Recognize, AnswersWithoutAPairStoreNothing) {
  // Set for member only, so the stranger's case still ends at the missing membership.
  fk::dataPlaneState(nas).totpRequired[member] = true;
  struct Case {
    const char* name;
    std::string uid;
    RecognizeStatus expected;
  };
  const Case cases[] = {
      {"no membership", stranger, RecognizeStatus::notFound},
      {"totp first", member, RecognizeStatus::totpRequired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, so a pair saved by one could not be blamed on the next.
    auto store = std::make_shared<PendingTokenStore>();
    EXPECT_EQ(run(cloud.issueIdToken(c.uid), store), c.expected);
    EXPECT_FALSE(test::runTask(store->access()));
  }
}

TEST_F(Recognize, OtherFailuresAreRaised) {
  auto store = std::make_shared<PendingTokenStore>();
  try {
    run("not-a-token", store);
    // Reached only if run returns normally, since the expected ApiException leaves the try block
    // first.
    FAIL() << "an unusable ID token must fail";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.code(), QLatin1String("AUTH_INVALID_TOKEN"));
  }

  // A success answer that is no object, and one without both tokens.
  const char* bodies[] = {"[1,2]", R"({"access_token":"a"})"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    fk::Fault fault;
    fault.status = 200;
    fault.body = body;
    nas.server().setFault("POST", "/api/v1/auth/recognize", fault);
    // The token and the membership are good and the status is 200, so only the reply's body can
    // cause the throw. The exception's type is left open, unlike the code checked above.
    EXPECT_ANY_THROW(run(cloud.issueIdToken(member), store));
    EXPECT_FALSE(test::runTask(store->access()));
  }
}

}  // namespace
}  // namespace lk
