// The studio profile: its record rules, the repository against the fake NAS (404
// against other failures, what a PUT carries) and the provider's loads, saves and
// "use as logo", on virtual time.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "core/api/api_exception.h"
#include "core/http/http_client.h"
#include "core/utils/json/json_read.h"
#include "core/utils/pending.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/studio_profile_routes.h"
#include "features/settings/cards/studio_profile_card.h"
#include "features/settings/studio_profile.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = lk::fakes;

// Takes a string rather than a character, since the emoji used below is a surrogate pair; zero
// times gives an empty string.
QString repeated(const QString& piece, int times) {
  QString out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(StudioProfileRecord, NameLengthCountsCodePointsAfterTrimming) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x93\xB7");  // one code point, two UTF-16 units
  struct Case {
    const char* what;
    QString name;
    bool tooLong;
  };
  // The cases at 80 and 81 pin the limit from both sides. 80 emoji are 160 UTF-16 units, so a
  // check on QString::size() would refuse them, and 80 letters with two blanks would count as 82
  // untrimmed.
  const Case cases[] = {
      {"80 letters and two blanks", repeated(QStringLiteral("a"), 80) + QStringLiteral("  "), false},
      {"81 letters", repeated(QStringLiteral("a"), 81), true},
      {"80 emoji (160 UTF-16 units)", repeated(emoji, 80), false},
      {"81 emoji", repeated(emoji, 81), true},
      {"blanks around 80 letters", QStringLiteral("   ") + repeated(QStringLiteral("b"), 80) + QStringLiteral("\t"),
       false},
      {"empty", QString(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(studioNameTooLong(c.name), c.tooLong) << c.what;
}

TEST(StudioProfileRecord, EmptinessCopiesAndTheWrittenBody) {
  // A name of blanks alone counts as empty, yet a logo id is enough to make the record non-empty
  // even under such a name.
  StudioProfile blank{QStringLiteral("   "), QString(), QString()};
  EXPECT_TRUE(blank.isEmpty());
  EXPECT_FALSE(blank.copyWith(std::nullopt, QStringLiteral("f1")).isEmpty());

  const StudioProfile full{QStringLiteral("Lumen"), QStringLiteral("f1"), QStringLiteral("logo.png")};
  // The last argument, true, wins over the logo given in the same call: f2 and x are dropped,
  // while the new name still lands.
  const StudioProfile cleared = full.copyWith(QStringLiteral("New"), QStringLiteral("f2"), QStringLiteral("x"), true);
  EXPECT_EQ(cleared, (StudioProfile{QStringLiteral("New"), QString(), QString()}));
  EXPECT_EQ(full.copyWith(std::nullopt, QStringLiteral("f2"), QStringLiteral("b.png")),
            (StudioProfile{QStringLiteral("Lumen"), QStringLiteral("f2"), QStringLiteral("b.png")}));

  // The file name is never sent; no logo goes as null.
  EXPECT_EQ(full.toJson().toText(), QByteArray(R"({"studio_name":"Lumen","logo_file_id":"f1"})"));
  EXPECT_EQ(cleared.toJson().toText(), QByteArray(R"({"studio_name":"New","logo_file_id":null})"));
}

// An absent key and an explicit null both read as an empty string, but a number or an object
// throws. A plain QJsonValue::toString() would quietly turn the 7 into an empty name.
TEST(StudioProfileRecord, RepliesReadAbsentAsEmptyAndRefuseOtherTypes) {
  struct Case {
    const char* json;
    std::optional<StudioProfile> read;  // none: JsonFormatError
  };
  const Case cases[] = {
      {R"({})", StudioProfile()},
      {R"({"studio_name":"A","logo_file_id":null,"logo_file_name":null})", StudioProfile{QStringLiteral("A")}},
      {R"({"studio_name":"A","logo_file_id":"f","logo_file_name":"l.png"})",
       StudioProfile{QStringLiteral("A"), QStringLiteral("f"), QStringLiteral("l.png")}},
      {R"({"studio_name":7})", std::nullopt},
      {R"({"logo_file_id":{"id":"f"}})", std::nullopt},
  };
  for (const Case& c : cases) {
    const QJsonObject json = QJsonDocument::fromJson(c.json).object();
    if (c.read)
      EXPECT_EQ(StudioProfile::fromJson(json), *c.read) << c.json;
    else
      EXPECT_THROW(StudioProfile::fromJson(json), JsonFormatError) << c.json;
  }
}

// Reads that answer when the test says; a store answers what it was given.
class HeldStudioRepository final : public StudioProfileRepository {
public:
  // Each call parks on its own Pending, kept both in reads and in the coroutine, so a test settles
  // the n-th read through reads[n]->set() whenever it likes.
  QCoro::Task<StudioProfile> get() override {
    std::shared_ptr<Pending<StudioProfile>> read = Pending<StudioProfile>::create();
    reads.push_back(read);
    StudioProfile answer = co_await read->wait();
    co_return answer;
  }
  // Finishes without waiting, which lets a save overtake a read that is still held.
  QCoro::Task<StudioProfile> put(StudioProfile profile) override { co_return profile; }
  std::vector<std::shared_ptr<Pending<StudioProfile>>> reads;
};

// A save made while a read is on its way (the card keeps its form up during a reload):
// the read was answered before the store, so its older profile must not replace the
// stored one, and whoever joined that read gets the stored one too.
TEST(StudioProfileProviderRace, ASaveDuringAReloadOutlivesTheOlderRead) {
  const StudioProfile old{QStringLiteral("Lumen"), QStringLiteral("file-logo"), QStringLiteral("logo.png")};
  auto repo = std::make_shared<HeldStudioRepository>();
  StudioProfileProvider provider([repo] { return repo; });
  // Constructing the provider already starts the first read; no call to current() is needed.
  ASSERT_EQ(repo->reads.size(), 1u);
  repo->reads[0]->set(old);
  ASSERT_TRUE(test::waitUntil([&] { return !provider.loading(); }));

  provider.invalidate();
  ASSERT_EQ(repo->reads.size(), 2u);
  test::Started<StudioProfile> joined(provider.current());
  const StudioProfile next = old.copyWith(QStringLiteral("Lumen Studio"), std::nullopt, std::nullopt, true);
  test::Started<void> saving(provider.save(next));
  ASSERT_TRUE(test::waitUntil([&] { return saving.done(); }));
  EXPECT_FALSE(saving.failed());

  // The older answer arrives last, carrying the name Lumen and the logo. Had the provider taken
  // it, profile() would no longer equal next.
  repo->reads[1]->set(old);
  ASSERT_TRUE(test::waitUntil([&] { return joined.done(); }));
  // Lets work queued behind the late answer run, so that an overwrite would show before the
  // checks.
  test::drainEvents();
  EXPECT_FALSE(provider.loading());
  EXPECT_EQ(provider.profile(), std::optional<StudioProfile>(next));
  ASSERT_FALSE(joined.failed());
  EXPECT_EQ(joined.result(), next);
}

// Each test gets its own fake NAS with an admin signed in, a client on virtual timers and a logo
// file. The provider is left to the test, because its construction starts a load and the stored
// profile or faults must be in place first.
class StudioProfileTest : public ::testing::Test {
protected:
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers);
  }
  void SetUp() override {
    fk::installFileApiRoutes(nas);
    fk::installStudioProfileRoutes(nas);
    user = nas.addUser("owner@example.test", "Owner", "admin").id;
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(user).accessToken, timers);
    fk::FakeEntry logo;
    logo.id = "file-logo";
    logo.name = "lumen-logo.png";
    logo.mimeType = "image/png";
    // The file behind the id file-logo has to exist: a profile naming an unknown file is refused,
    // as the no-such-file case below shows.
    fk::putEntry(nas, logo, std::string("png"));
  }
  // The provider goes first because its repository factory reads the client member, and the
  // repositories it makes share that client.
  void TearDown() override {
    provider.reset();
    client->close();
  }
  fk::StudioProfileNasState& state() { return fk::studioProfileState(nas); }
  // Writes the NAS state directly, so no PUT is sent and puts() does not grow; leaving out the
  // logo arguments clears any stored logo.
  void store(const std::string& name, std::optional<std::string> logoId = std::nullopt,
             std::optional<std::string> logoName = std::nullopt) {
    std::lock_guard lock(state().mutex);
    state().studioName = name;
    state().logoFileId = std::move(logoId);
    state().logoFileName = std::move(logoName);
  }
  std::vector<nlohmann::ordered_json> puts() {
    std::lock_guard lock(state().mutex);
    return state().puts;
  }
  void fail(const char* method, int status) {
    nas.server().setFault(method, "/api/v1/studio-profile",
                          fk::Fault{.status = status, .body = R"({"error_code":"INTERNAL","message":"Disk on fire"})"});
  }
  // Replaces the provider held by the fixture, which destroys the earlier one, so a reference from
  // a previous call must not be used afterwards.
  StudioProfileProvider& made() {
    provider = std::make_unique<StudioProfileProvider>(
        [this] { return std::make_shared<HttpStudioProfileRepository>(client); });
    return *provider;
  }
  // Loaded (or failed) to the end.
  StudioProfileProvider& loaded() {
    StudioProfileProvider& p = made();
    // Loading ends on success and on failure alike, so callers must check which they got. EXPECT
    // is used because an ASSERT macro cannot return from a function with a non-void result.
    EXPECT_TRUE(test::waitUntil([&] { return !p.loading(); }));
    return p;
  }

  test::VirtualTimerSource timers;
  fk::FakeNas nas;
  std::string user;
  std::shared_ptr<HttpClient> client;
  std::unique_ptr<StudioProfileProvider> provider;
};

TEST_F(StudioProfileTest, A404IsUnsupportedAndOtherFailuresAreApiExceptions) {
  HttpStudioProfileRepository repo(client);
  struct Case {
    const char* what;
    int status;
    bool unsupported;
  };
  const Case cases[] = {{"404", 404, true}, {"500", 500, false}, {"403", 403, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nas.server().clearFaults();
    fail("GET", c.status);
    fail("PUT", c.status);
    // Both calls run against each status, six combinations in all, and the type of the exception
    // decides whether the outcome is right.
    for (const bool put : {false, true}) {
      try {
        if (put)
          run(repo.put(StudioProfile{QStringLiteral("A")}));
        else
          run(repo.get());
        // Reached when the call returned normally; without this line a missing exception would
        // pass unnoticed.
        ADD_FAILURE() << "no failure";
      } catch (const StudioProfileUnsupported&) {
        EXPECT_TRUE(c.unsupported);
      } catch (const ApiException& e) {
        EXPECT_FALSE(c.unsupported);
        EXPECT_EQ(e.message(), QStringLiteral("Disk on fire"));
      }
    }
  }
}

TEST_F(StudioProfileTest, TheProviderLoadsOnFirstUseAndTellsAnOldNasApart) {
  store("Lumen Studio", "file-logo", "lumen-logo.png");
  StudioProfileProvider& p = loaded();
  ASSERT_TRUE(p.hasProfile());
  EXPECT_EQ(*p.profile(), (StudioProfile{QStringLiteral("Lumen Studio"), QStringLiteral("file-logo"),
                                         QStringLiteral("lumen-logo.png")}));
  EXPECT_FALSE(p.studioBrandingUnsupported());

  // 404 against 500 on load.
  struct Case {
    int status;
    bool unsupported;
  };
  // Each round builds a new provider, since a load starts with construction. Both statuses count
  // as failed(), but just the 404 also counts as unsupported.
  for (const Case c : {Case{404, true}, Case{500, false}}) {
    fail("GET", c.status);
    StudioProfileProvider& again = loaded();
    EXPECT_TRUE(again.failed());
    EXPECT_EQ(again.studioBrandingUnsupported(), c.unsupported) << c.status;
  }

  // A reload keeps the earlier failure readable until it settles.
  nas.server().setFault("GET", "/api/v1/studio-profile", fk::Fault{.status = 404, .hold = true});
  // The provider is first settled into the 404 state, then its reload is held. Waiting for a held
  // count of 1 makes sure the request has arrived before it is released.
  StudioProfileProvider& held = made();
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/studio-profile") == 1; }));
  nas.server().release("GET", "/api/v1/studio-profile");
  ASSERT_TRUE(test::waitUntil([&] { return !held.loading(); }));
  nas.server().clearFaults();
  // A fault without a status just delays: once released, the request gets the stored profile.
  nas.server().setFault("GET", "/api/v1/studio-profile", fk::Fault{.hold = true});
  held.invalidate();
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/studio-profile") == 1; }));
  EXPECT_TRUE(held.loading());
  EXPECT_TRUE(held.studioBrandingUnsupported());
  nas.server().release("GET", "/api/v1/studio-profile");
  ASSERT_TRUE(test::waitUntil([&] { return !held.loading(); }));
  EXPECT_FALSE(held.studioBrandingUnsupported());
  EXPECT_EQ(held.profile()->studioName, QStringLiteral("Lumen Studio"));
}

TEST_F(StudioProfileTest, UseAsStudioLogoWaitsForALoadInFlightAndKeepsTheName) {
  store("Lumen Studio");
  nas.server().setFault("GET", "/api/v1/studio-profile", fk::Fault{.hold = true});
  StudioProfileProvider& p = made();
  // The load is held, so the provider does not know the stored name yet. A PUT sent now could
  // replace Lumen Studio with an empty name.
  test::Started<std::optional<QString>> used(p.useAsStudioLogo(QStringLiteral("file-logo"), QStringLiteral("x.png")));
  ASSERT_TRUE(test::waitUntil([&] { return nas.server().heldCount("GET", "/api/v1/studio-profile") == 1; }));
  test::drainEvents();
  EXPECT_FALSE(used.done());
  EXPECT_TRUE(puts().empty());
  nas.server().release("GET", "/api/v1/studio-profile");
  ASSERT_TRUE(test::waitUntil([&] { return used.done(); }));
  EXPECT_EQ(used.result(), std::nullopt);
  ASSERT_EQ(puts().size(), 1u);
  // The name in the body comes from the load that was waited for, and x.png is absent because the
  // file name is not part of what is written.
  EXPECT_EQ(puts()[0].dump(), R"({"studio_name":"Lumen Studio","logo_file_id":"file-logo"})");
  // The value is what the NAS answered, with the file's name there.
  EXPECT_EQ(p.profile()->logoFileName, QStringLiteral("lumen-logo.png"));
}

TEST_F(StudioProfileTest, UseAsStudioLogoAnswersItsThreeTexts) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    QString id;
    QString answer;
  };
  // Failures come back as text to show, not as exceptions. The first case already fails at the
  // load, the second passes on the message of the NAS, and the third gets a 200 whose numeric name
  // cannot be read, so the general text is used.
  const Case cases[] = {
      {"an old NAS", [this] { fail("GET", 404); }, QStringLiteral("file-logo"),
       QStringLiteral("This Larkspen needs an update for studio branding.")},
      {"a refused save", [] {}, QStringLiteral("no-such-file"), QStringLiteral("The logo must be a file on this NAS")},
      {"a reply that is no profile",
       [this] {
         nas.server().setFault("PUT", "/api/v1/studio-profile",
                               fk::Fault{.status = 200, .body = R"({"studio_name":1})"});
       },
       QStringLiteral("file-logo"), QStringLiteral("Could not save your studio branding.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nas.server().clearFaults();
    c.arrange();
    StudioProfileProvider& p = made();
    const std::optional<QString> answer = run(p.useAsStudioLogo(c.id, QStringLiteral("x.png")));
    EXPECT_EQ(answer, std::optional<QString>(c.answer));
  }
}

TEST_F(StudioProfileTest, TheCardSavesTheTrimmedNameAndTheRemovalAndKeepsItAfterAFailure) {
  store("Lumen Studio", "file-logo", "lumen-logo.png");
  StudioProfileProvider& p = loaded();
  // The provider has already loaded, so the name comes from the follow() call in the constructor,
  // not from a signal.
  StudioProfileCardModel card(&p);
  EXPECT_EQ(card.face(), QStringLiteral("form"));
  EXPECT_EQ(card.name(), QStringLiteral("Lumen Studio"));
  EXPECT_TRUE(card.logoShown());
  EXPECT_EQ(card.logoName(), QStringLiteral("lumen-logo.png"));

  card.setName(QStringLiteral("  Lumen & Co  "));
  card.removeLogo();
  EXPECT_FALSE(card.logoShown());
  // A new load of the provider leaves the pending removal and the typed name.
  p.invalidate();
  ASSERT_TRUE(test::waitUntil([&] { return !p.loading(); }));
  EXPECT_FALSE(card.logoShown());
  EXPECT_EQ(card.name(), QStringLiteral("  Lumen & Co  "));

  fail("PUT", 500);
  card.save();
  // saving() drops to false after a failure as well, so this wait ends either way and saveError()
  // tells the outcomes apart.
  ASSERT_TRUE(test::waitUntil([&] { return !card.saving(); }));
  EXPECT_EQ(card.saveError(), QStringLiteral("Disk on fire"));
  EXPECT_FALSE(card.logoShown());  // still pending

  nas.server().clearFaults();
  card.save();
  ASSERT_TRUE(test::waitUntil([&] { return !card.saving(); }));
  EXPECT_EQ(card.saveError(), QString());
  // Both attempts (the refused one answered by the fault) carried the removal.
  const std::vector<fk::HttpRequest> sent = nas.server().requests("PUT", "/api/v1/studio-profile");
  ASSERT_EQ(sent.size(), 2u);
  for (const fk::HttpRequest& request : sent)
    EXPECT_EQ(request.body, R"({"studio_name":"Lumen & Co","logo_file_id":null})");
  // After the success pendingRemove_ is off again, so the logo is now hidden because the stored
  // profile has none.
  EXPECT_FALSE(card.logoShown());
  EXPECT_EQ(p.profile()->logoFileId, QString());

  // Too long: Save does nothing.
  card.setName(repeated(QStringLiteral("a"), 81));
  EXPECT_TRUE(card.nameTooLong());
  card.save();
  // Gives a save started by mistake time to reach the server; the count must still be 2, from the
  // failed and the repeated attempt above.
  test::drainEvents();
  EXPECT_FALSE(card.saving());
  EXPECT_EQ(nas.server().requestCount("PUT", "/api/v1/studio-profile"), 2);
}

TEST_F(StudioProfileTest, TheCardFacesFollowTheProvider) {
  struct Case {
    int status;
    const char* face;
  };
  // The 404 makes failed() true as well, so its row also pins the order of the checks in face().
  for (const Case c : {Case{404, "unsupported"}, Case{500, "failed"}}) {
    nas.server().clearFaults();
    fail("GET", c.status);
    StudioProfileProvider& p = loaded();
    StudioProfileCardModel card(&p);
    EXPECT_EQ(card.face(), QString::fromLatin1(c.face));
    // Retry loads again.
    nas.server().clearFaults();
    // retry() merely invalidates the provider, whose reload succeeds now that the faults are gone;
    // the card needs no other prompt to move to the form.
    card.retry();
    ASSERT_TRUE(test::waitUntil([&] { return !p.loading(); }));
    EXPECT_EQ(card.face(), QStringLiteral("form"));
  }
}

}  // namespace
}  // namespace lk
