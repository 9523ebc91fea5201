/*
 * Tests the expiry and limit rules, the screen model and the open-link form, the latter two
 * through real repositories and an HTTP client against a fake NAS. SetUp() installs the routes,
 * signs a user in and fixes the clock; a test then fills the fake NAS and calls make() or form().
 * What leaves the code under test is recorded in shown_, landings_, analytics_, the memory
 * clipboard and closed_, and the tests compare those records. Data that the first load should see
 * has to be added before make(), since that call waits for the load to end.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/utils/shell/notice_queue.h"
#include "fakes/album_import_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/sharing_routes.h"
#include "features/sharing/album_import_repository.h"
#include "features/sharing/screen/shared_with_me_screen_model.h"
#include "features/sharing/sharing_controller.h"
#include "features/sharing/sharing_repository.h"
#include "support/memory_clipboard.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// Dereferences the parse result unchecked, so the text must be a valid time.
CardTime at(const char* text) { return *CardTime::tryParseKeepingZone(QString::fromLatin1(text)); }

// Checks both predicates on each case, because a link can be inactive without being expired, as
// the revoked and the used-up ones are.
TEST(PublicShareActivity, ActiveOnlyUnrevokedUnexpiredAndUnderItsLimit) {
  const CardTime now = at("2026-05-01T12:00:00Z");
  struct Case {
    const char* name;
    std::optional<CardTime> expiresAt;
    std::optional<qint64> limit;
    qint64 count;
    bool revoked;
    bool expired;
    bool active;
  };
  // The expiry cases lie one second either side of now, and the limit cases sit below, on and
  // above 3. The count of 7 shows that overshooting the limit does not make a link active again.
  const std::vector<Case> cases = {
      {"no expiry never expires", std::nullopt, std::nullopt, 0, false, false, true},
      {"one second past", at("2026-05-01T11:59:59Z"), std::nullopt, 0, false, true, false},
      {"one second ahead", at("2026-05-01T12:00:01Z"), std::nullopt, 0, false, false, true},
      {"limit reached", std::nullopt, 3, 3, false, false, false},
      {"under the limit", std::nullopt, 3, 2, false, false, true},
      {"past the limit", std::nullopt, 3, 7, false, false, false},
      {"revoked", std::nullopt, std::nullopt, 0, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublicShareLink link;
    link.expiresAt = c.expiresAt;
    link.downloadLimit = c.limit;
    link.downloadCount = c.count;
    link.revoked = c.revoked;
    EXPECT_EQ(isPublicShareExpired(link, now), c.expired);
    EXPECT_EQ(isPublicShareActive(link, now), c.active);
  }
}

// Builds the JSON by plain concatenation, so code and message must not contain quotes or
// backslashes.
std::string refusal(const std::string& code, const std::string& message) {
  return R"({"error_code":")" + code + R"(","message":")" + message + R"("})";
}

class SharedWithMeScreenModelTest : public ::testing::Test {
public:
  void SetUp() override {
    fk::installSharingRoutes(nas_);
    fk::installAlbumImportRoutes(nas_);
    me_ = nas_.addUser("me@example.test", "Me Myself", "owner").id;
    mia_ = nas_.addUser("mia@example.test", "Mia", "member").id;
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(me_).accessToken, timers_);
    // The screen model reads this clock through deps(), so a link expiring at 11:59:59 on that day
    // is one second past in every run.
    timers_.setWallClock(QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC));
    QObject::connect(&notices_, &NoticeQueue::currentChanged, [this] {
      // Only a notice that becomes current is recorded. One waiting in the queue is not, which is
      // why tests dismiss the current notice before they expect another.
      if (notices_.showing()) shown_ << notices_.message();
    });
  }
  void TearDown() override {
    // The model goes first because it holds a raw pointer to the controller and disconnects from
    // it in its destructor. Leftover events are drained before the client closes.
    model_.reset();
    controller_.reset();
    test::drainEvents();
    if (client_) client_->close();
  }

  // Takes the controller pointer and the repository as they are at the time of the call, so
  // replacing albumImports_ affects only forms made afterwards. The callbacks read the fixture's
  // fields when they are called, so publicBase_ can change under a live model.
  SharedWithMeScreenDeps deps() {
    SharedWithMeScreenDeps made;
    made.controller = controller_.get();
    made.notices = &notices_;
    made.timers = &timers_;
    made.clipboard = [this] { return clipboard_; };
    made.shareLinkBuilder = [this](const QString& token) -> std::optional<QString> {
      if (!publicBase_) return std::nullopt;
      return *publicBase_ + QStringLiteral("/s/") + token;
    };
    made.albumImports = albumImports_;
    made.signedIn = [this] { return signedIn_; };
    made.openLanding = [this](const QString& origin, const QString& token) { landings_ << origin + u'|' + token; };
    made.openAnalytics = [this](const QString& id, const QString& name) { analytics_ << id + u'|' + name; };
    return made;
  }

  // The controller with its first load ended, and the screen over it.
  SharedWithMeScreenModel& make() {
    SharingController::Deps deps;
    deps.repository = [this] { return repo_; };
    deps.timers = &timers_;
    // The controller sees a constant false here, and the watch callback is discarded, so no unlock
    // event reaches it.
    deps.unlocked = [] { return false; };
    deps.watchUnlocked = [](QObject*, std::function<void()>) {};
    controller_ = std::make_unique<SharingController>(std::move(deps));
    // Created while the first load may still be running, so a failure of that load arrives as a
    // state change and produces its notice.
    model_ = std::make_unique<SharedWithMeScreenModel>(this->deps());
    settle();
    return *model_;
  }
  void settle() {
    test::waitUntil([this] { return !controller_->state().isLoading; });
    test::drainEvents();
  }
  // The screen's reload, awaited by joining it.
  void reloaded(SharedWithMeScreenModel& model) {
    model.reload();
    test::runTaskVirtual(controller_->reload(), timers_);
    test::drainEvents();
  }
  // Makes the next matching requests fail, one by default. A test that expects several loads to
  // fail has to pass that number in times.
  void fail(const std::string& method, const std::string& path, int status, const std::string& code,
            const std::string& message, int times = 1) {
    fk::Fault fault;
    fault.status = status;
    fault.body = refusal(code, message);
    fault.times = times;
    nas_.server().setFault(method, path, fault);
  }
  std::string addLink(fk::FakePublicShare share) {
    // The owner is always the signed-in user, whatever the caller put in the share.
    share.ownerId = me_;
    return fk::addPublicShare(nas_, std::move(share));
  }
  void shareFolder(const std::string& with, const std::string& by, const std::string& name,
                   const std::string& permission) {
    fk::SharingState& st = fk::sharingState(nas_);
    std::lock_guard lock(st.mutex);
    // The id is "us-" plus the name, so "Trips" is revoked as "us-Trips" and a name should be used
    // once per test. The list belongs to the fake server's state and is changed under its mutex.
    st.userShares.push_back(
        fk::FakeUserShare{"us-" + name, "f-" + name, name, with, by, permission, "2026-01-01T00:00:00Z"});
  }
  // An index past the end gives an empty map rather than a crash, so a missing row shows up as a
  // failed comparison.
  static QVariantMap row(const QVariantList& rows, int i) { return rows.value(i).toMap(); }

  // Declared before notices_, which is constructed from it.
  test::VirtualTimerSource timers_;
  fk::FakeNas nas_;
  std::string me_;
  std::string mia_;
  std::shared_ptr<HttpClient> client_;
  // The repositories are built before SetUp() creates the client, so they fetch it through a
  // lambda on use instead of storing a null pointer.
  std::shared_ptr<SharingRepository> repo_ =
      std::make_shared<SharingRepository>([this] { return client_; }, [this] { return timers_.now(); });
  std::shared_ptr<AlbumImportRepository> albumImports_ =
      std::make_shared<HttpAlbumImportRepository>([this] { return client_; });
  NoticeQueue notices_{timers_};
  QStringList shown_;
  std::shared_ptr<test::MemoryClipboard> clipboard_ = std::make_shared<test::MemoryClipboard>();
  std::optional<QString> publicBase_ = QStringLiteral("https://home.example.test");
  bool signedIn_ = true;
  QStringList landings_;
  QStringList analytics_;
  std::unique_ptr<SharingController> controller_;
  std::unique_ptr<SharedWithMeScreenModel> model_;
};

// The three links are inactive, active and inactive for different reasons: a limit of 3 that is
// used up, no restriction, and an expiry one second before the fixed clock. Their order must match
// the order in which they were added.
TEST_F(SharedWithMeScreenModelTest, RowsCarryTheirTextsStatesAndOrder) {
  fk::FakePublicShare used;
  used.id = "l-used";
  used.fileName = "Used up.pdf";
  // Late in the evening in UTC, so converting it to a zone further east would turn the date into
  // the next day.
  used.createdAt = "2026-03-04T23:30:00Z";
  used.downloadLimit = 3;
  used.downloadCount = 3;
  addLink(used);
  fk::FakePublicShare open;
  open.id = "l-open";
  open.fileName = "Open.jpg";
  open.createdAt = "2026-02-01T08:00:00Z";
  addLink(open);
  fk::FakePublicShare gone;
  gone.id = "l-gone";
  gone.fileName = "Gone.txt";
  gone.expiresAt = "2026-05-01T11:59:59Z";
  addLink(gone);
  shareFolder(mia_, me_, "Trips", "edit");
  shareFolder(me_, mia_, "Recipes", "view");

  SharedWithMeScreenModel& model = make();
  const QVariantList links = model.publicRows();
  ASSERT_EQ(links.size(), 3);
  EXPECT_EQ(row(links, 0).value("fileName"), QStringLiteral("Used up.pdf"));
  // The date as the NAS wrote it (UTC), not moved to another day.
  EXPECT_EQ(row(links, 0).value("created"), QStringLiteral("Created: 2026-03-04"));
  EXPECT_EQ(row(links, 0).value("status"), QStringLiteral("Revoked/Expired"));
  EXPECT_FALSE(row(links, 0).value("active").toBool());
  EXPECT_EQ(row(links, 1).value("status"), QStringLiteral("Active"));
  EXPECT_TRUE(row(links, 1).value("active").toBool());
  EXPECT_EQ(row(links, 2).value("status"), QStringLiteral("Revoked/Expired"));

  ASSERT_EQ(model.userRows().size(), 1);
  EXPECT_EQ(row(model.userRows(), 0).value("line"), QStringLiteral("Shared with Mia"));
  EXPECT_EQ(row(model.userRows(), 0).value("permission"), QStringLiteral("Edit"));
  ASSERT_EQ(model.withMeRows().size(), 1);
  // The answer names only the sharer's id: every card reads the fixed name.
  EXPECT_EQ(row(model.withMeRows(), 0).value("line"), QStringLiteral("From Shared User"));
  EXPECT_EQ(row(model.withMeRows(), 0).value("permission"), QStringLiteral("View"));
  EXPECT_FALSE(model.loadFailed());

  // Uses the id from the shared-with-me list, since openSharedFolder() looks only there.
  model.openSharedFolder(QStringLiteral("us-Recipes"));
  EXPECT_EQ(shown_, QStringList{QStringLiteral("Open \"Recipes\"")});
  model.showAnalytics(QStringLiteral("l-open"));
  EXPECT_EQ(analytics_, QStringList{QStringLiteral("l-open|Open.jpg")});
}

// The number of notices is followed through the whole test: one after the first load, still one
// after an identical failure, two after the retry, and three after a failure that follows a good
// reload.
TEST_F(SharedWithMeScreenModelTest, AnErrorShowsOnceAndTheErrorStateOnlyWithNothingToShow) {
  // A first load that fails: the error state and one snack bar.
  fail("GET", "/api/v1/shares", 500, "INTERNAL", "Disk asleep", 2);
  SharedWithMeScreenModel& model = make();
  EXPECT_TRUE(model.loadFailed());
  EXPECT_FALSE(model.error().isEmpty());
  EXPECT_EQ(shown_, QStringList{model.error()});
  notices_.dismiss();

  // The same failure again on a reload: still one.
  reloaded(model);
  EXPECT_EQ(shown_.size(), 1);

  // Retry clears the error first, so the same text is new once it comes back.
  fail("GET", "/api/v1/shares", 500, "INTERNAL", "Disk asleep");
  model.retry();
  // Read right after the call, before events run: retry() must show loading and an empty error at
  // once.
  EXPECT_TRUE(model.isLoading());
  EXPECT_TRUE(model.error().isEmpty());
  settle();
  EXPECT_EQ(shown_.size(), 2);
  notices_.dismiss();

  // Lists on screen and a reload that fails: the tabs stay, the error shows once.
  shareFolder(me_, mia_, "Recipes", "view");
  reloaded(model);
  ASSERT_EQ(model.withMeRows().size(), 1);
  // Two failures, one for each of the reloads below; the second must not add a notice.
  fail("GET", "/api/v1/shares", 500, "INTERNAL", "Disk asleep", 2);
  reloaded(model);
  reloaded(model);
  EXPECT_FALSE(model.error().isEmpty());
  EXPECT_FALSE(model.loadFailed());
  EXPECT_EQ(model.withMeRows().size(), 1);
  EXPECT_EQ(shown_.size(), 3);
  // A repeated notice waiting behind the current one would not appear in shown_, so the queue is
  // checked as well.
  EXPECT_EQ(notices_.queued(), 0);
}

// The two revokes look different: a public link keeps its row and turns inactive, while a user
// share leaves the list.
TEST_F(SharedWithMeScreenModelTest, RevokesShowAtOnceAndARefusalPutsTheRowBackWithOneNotice) {
  fk::FakePublicShare link;
  link.id = "l-1";
  link.fileName = "Plan.pdf";
  addLink(link);
  shareFolder(mia_, me_, "Trips", "view");
  SharedWithMeScreenModel& model = make();
  ASSERT_TRUE(row(model.publicRows(), 0).value("active").toBool());

  model.revokePublicShare(QStringLiteral("l-1"));
  // No events have run since the call, so this can only pass if the state changes before the
  // server answers.
  EXPECT_FALSE(row(model.publicRows(), 0).value("active").toBool());
  EXPECT_EQ(row(model.publicRows(), 0).value("status"), QStringLiteral("Revoked/Expired"));
  settle();
  EXPECT_FALSE(row(model.publicRows(), 0).value("active").toBool());

  fail("DELETE", "/api/v1/shares/user/{id}", 403, "PERMISSION_DENIED", "Only the owner can stop sharing");
  model.revokeUserShare(QStringLiteral("us-Trips"));
  // The row is gone at once; the refused request then has to bring it back, which the wait below
  // observes.
  EXPECT_TRUE(model.userRows().isEmpty());
  ASSERT_TRUE(test::waitUntil([&] { return model.userRows().size() == 1; }));
  test::drainEvents();
  EXPECT_EQ(shown_, QStringList{QStringLiteral("Only the owner can stop sharing")});
}

TEST_F(SharedWithMeScreenModelTest, CopyPutsTheAddressOnTheClipboardOrLeavesItAsItWas) {
  fk::FakePublicShare link;
  link.id = "l-1";
  link.token = "tok_1";
  addLink(link);
  SharedWithMeScreenModel& model = make();

  model.copyLink(QStringLiteral("l-1"));
  EXPECT_EQ(clipboard_->copied, QStringList{QStringLiteral("https://home.example.test/s/tok_1")});
  EXPECT_EQ(shown_.value(0), QString::fromLatin1(SharedWithMeScreenModel::kCopied));

  // The builder reads publicBase_ on each call, so the same model now gets no address.
  publicBase_.reset();
  notices_.dismiss();
  model.copyLink(QStringLiteral("l-1"));
  // Still the single entry from the first copy: the failed one must not write to the clipboard.
  EXPECT_EQ(clipboard_->copied.size(), 1);
  EXPECT_EQ(shown_.value(1), QString::fromLatin1(SharedWithMeScreenModel::kNoPublicBase));
}

// What the open-link form does with a pasted text.
class OpenShareLinkFormTest : public SharedWithMeScreenModelTest {
public:
  struct Closed {
    QString origin;
    QString token;
    bool save = false;
  };
  // Has no parent and belongs to the test, which can therefore destroy it at a chosen moment.
  std::unique_ptr<OpenShareLinkForm> form() {
    auto made = std::make_unique<OpenShareLinkForm>(deps());
    QObject::connect(made.get(), &OpenShareLinkForm::closeWith, [this](const QString& o, const QString& t, bool s) {
      closed_ = Closed{o, t, s};
    });
    return made;
  }
  // The link has to be the full address, origin plus "/s/" plus token, since that is what the form
  // sends to the preview.
  void album(const std::string& link, bool canDownload) {
    fk::AlbumImportState& st = fk::albumImportState(nas_);
    std::lock_guard lock(st.mutex);
    st.sources[link] = fk::FakeAlbumSource{"Wedding", "other.example.test", "", canDownload, 12};
  }
  // Accepts closed_ as well as an idle form, because a check that ends in closeWith leaves busy()
  // true. A failed assertion here ends only this helper, not the calling test.
  void waitIdle(OpenShareLinkForm& f) {
    ASSERT_TRUE(test::waitUntil([&] { return !f.busy() || closed_; }));
    test::drainEvents();
  }
  std::optional<Closed> closed_;
};

// The texts fail in different ways: another scheme, no host, an extra path segment, a path other
// than /s/, no token, and blanks only. Each gets a new form, so no error carries over.
TEST_F(OpenShareLinkFormTest, TextsThatAreNoLinkStayWithTheFieldError) {
  for (const char* text : {"ftp://host/s/abc", "https:///s/abc", "https://host/s/abc/more", "https://host/x/abc",
                           "https://host/s/", "  "}) {
    SCOPED_TRACE(text);
    auto f = form();
    f->submit(QString::fromLatin1(text));
    EXPECT_EQ(f->fieldError(), QString::fromLatin1(OpenShareLinkForm::kNotALink));
    EXPECT_EQ(f->face(), QStringLiteral("entry"));
    f->edited();
    EXPECT_TRUE(f->fieldError().isEmpty());
  }
  EXPECT_FALSE(closed_);
}

// Surrounding blanks and the query are dropped while the port stays. closed_ is checked without
// waiting, because the signed-out path closes inside submit().
TEST_F(OpenShareLinkFormTest, SignedOutOpensAtOnceWithTheTrimmedLink) {
  signedIn_ = false;
  auto f = form();
  f->submit(QStringLiteral("  https://host:8443/s/abc_D-9?x=1 \n"));
  ASSERT_TRUE(closed_);
  EXPECT_EQ(closed_->origin, QStringLiteral("https://host:8443"));
  EXPECT_EQ(closed_->token, QStringLiteral("abc_D-9"));
  EXPECT_FALSE(closed_->save);
  EXPECT_EQ(nas_.server().requestCount("POST", "/api/v1/album-imports/preview"), 0);
}

// The cases cover the three outcomes of check(): the album face, closing to open the link, and the
// failed face. GONE_LINK closes the form because it is in opensWithoutSaving(), while
// CONFLICT_TOO_MANY_IMPORTS is not and keeps it open.
TEST_F(OpenShareLinkFormTest, ThePreviewDecidesBetweenOpeningSavingAndTheFailedFace) {
  const QString base = QString::fromStdString(nas_.baseUrl());
  struct Case {
    const char* name;
    std::function<void(OpenShareLinkFormTest&, const std::string& link)> arrange;
    const char* face;  // nullptr: closed with (link, open)
  };
  const std::vector<Case> cases = {
      {"downloadable album", [](OpenShareLinkFormTest& t, const std::string& l) { t.album(l, true); }, "album"},
      {"album without download", [](OpenShareLinkFormTest& t, const std::string& l) { t.album(l, false); }, nullptr},
      {"not an album", [](OpenShareLinkFormTest&, const std::string&) {}, nullptr},  // VALIDATION_INVALID_LINK
      {"gone link",
       [](OpenShareLinkFormTest& t, const std::string&) {
         t.fail("POST", "/api/v1/album-imports/preview", 410, "GONE_LINK", "The link is gone");
       },
       nullptr},
      {"other refusal",
       [](OpenShareLinkFormTest& t, const std::string&) {
         t.fail("POST", "/api/v1/album-imports/preview", 409, "CONFLICT_TOO_MANY_IMPORTS", "Busy");
       },
       "failed"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closed_.reset();
    // Each case gets its own token, tok-1, tok-2 and so on, so an album registered for one case is
    // not found by the next.
    const std::string link = base.toStdString() + "/s/tok-" + std::to_string(++n);
    c.arrange(*this, link);
    auto f = form();
    f->submit(QString::fromStdString(link));
    // The answer may already have closed the form, so either state is accepted here.
    EXPECT_TRUE(f->busy() || closed_);
    waitIdle(*f);
    if (!c.face) {
      ASSERT_TRUE(closed_);
      EXPECT_FALSE(closed_->save);
      EXPECT_EQ(closed_->origin + QStringLiteral("/s/") + closed_->token, QString::fromStdString(link));
      continue;
    }
    EXPECT_FALSE(closed_);
    EXPECT_EQ(f->face(), QString::fromLatin1(c.face));
    EXPECT_FALSE(f->busy());
    if (f->face() == QStringLiteral("album")) {
      f->save();
      ASSERT_TRUE(closed_);
      EXPECT_TRUE(closed_->save);
    } else {
      EXPECT_FALSE(f->failureText().isEmpty());
      f->save();  // no save from the failed face
      EXPECT_FALSE(closed_);
      f->open();
      ASSERT_TRUE(closed_);
      EXPECT_FALSE(closed_->save);
    }
  }
}

TEST_F(OpenShareLinkFormTest, AnUnreachableNasShowsTheFailedFaceAndAGoneFormDropsTheAnswer) {
  const uint16_t closed = fk::closedLoopbackPort();
  std::shared_ptr<HttpClient> nowhere =
      test::nasTestClient("http://127.0.0.1:" + std::to_string(closed), "token", timers_);
  // Replaced before form() is called, since the form copies the repository pointer from deps().
  albumImports_ = std::make_shared<HttpAlbumImportRepository>([nowhere] { return nowhere; });
  auto f = form();
  f->submit(QStringLiteral("https://other.example.test/s/abc"));
  waitIdle(*f);
  EXPECT_EQ(f->face(), QStringLiteral("failed"));
  EXPECT_FALSE(f->failureText().isEmpty());
  f->open();
  ASSERT_TRUE(closed_);
  EXPECT_EQ(closed_->origin, QStringLiteral("https://other.example.test"));

  // A check still running when the modal goes: nothing arrives afterwards.
  closed_.reset();
  // Without download permission an answer that got through would emit closeWith, so an empty
  // closed_ at the end shows that it was dropped.
  album(nas_.baseUrl() + "/s/late", false);
  albumImports_ = std::make_shared<HttpAlbumImportRepository>([this] { return client_; });
  auto late = form();
  late->submit(QString::fromStdString(nas_.baseUrl() + "/s/late"));
  late.reset();
  // The earlier preview went to the closed port and not to this server, so a count above zero can
  // only come from the destroyed form.
  test::waitUntil([&] { return nas_.server().requestCount("POST", "/api/v1/album-imports/preview") > 0; });
  test::drainEvents();
  EXPECT_FALSE(closed_);
  // TearDown() closes only client_, so this second client is closed here.
  nowhere->close();
}

}  // namespace
}  // namespace lk
