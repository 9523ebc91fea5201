/*
 * Tests the trash wording on rows built from fake NAS answers, then the model over a real
 * SharingController, a fake NAS and a virtual clock. The fixture builds the controller on first
 * use and waits for its load, so a test puts its rows first and then calls make(). The tests steer
 * the outside answers through server faults, the shared unlocked_ flag and the pending
 * unlockAnswer_. They judge the outcome by the requests the server saw, the controller's rows and
 * the notices collected in shown_.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

#include "core/api/api_exception.h"
#include "core/files/file_format.h"
#include "core/utils/pending.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/fake_nas.h"
#include "fakes/sharing_routes.h"
#include "fakes/trash_rows.h"
#include "features/sharing/sharing_controller.h"
#include "features/sharing/sharing_repository.h"
#include "features/sharing/trash/trash_screen_model.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;

// A trash row as the NAS answers it, read back the way the controller reads it.
TrashItem rowFrom(const fk::FakeTrashRow& fake, const CardTime& now = CardTime()) {
  // The row passes through JSON text, so the tests see the times as fromJson() parses them.
  const QByteArray text = QByteArray::fromStdString(fk::trashRowJson(fake).dump());
  return TrashItem::fromJson(QJsonDocument::fromJson(text).object(), now);
}

// Gives a plain row of 1000 bytes. Without expiresAt it is a row that stays until someone deletes
// it.
fk::FakeTrashRow row(std::string id, std::string deletedAt, std::optional<std::string> expiresAt,
                     std::string path = "/Photos/2023") {
  fk::FakeTrashRow r;
  r.id = std::move(id);
  // Built from r.id, because id itself has just been moved from.
  r.name = r.id + ".jpg";
  r.originalPath = std::move(path);
  r.deletedAt = std::move(deletedAt);
  r.expiresAt = std::move(expiresAt);
  r.sizeBytes = 1000;
  return r;
}

// Covers no rows, the singular and the plural. The expected sizes go through formatBytes() too, so
// the test fixes the sum and not the way a size is written.
TEST(TrashText, CountLineNamesItemsAndTheirTotalSize) {
  EXPECT_EQ(trash_text::countLine({}), QString());
  fk::FakeTrashRow one = row("a", "2025-03-01T10:00:00Z", std::nullopt);
  one.sizeBytes = 1536;
  EXPECT_EQ(trash_text::countLine({rowFrom(one)}), QStringLiteral("1 item • ") + formatBytes(1536));
  fk::FakeTrashRow two = row("b", "2025-03-01T10:00:00Z", std::nullopt);
  // Larger than a 32-bit integer holds, so the total must be summed in 64 bits: 1,536 +
  // 3,000,000,000 = 3,000,001,536.
  two.sizeBytes = 3'000'000'000;
  EXPECT_EQ(trash_text::countLine({rowFrom(one), rowFrom(two)}),
            QStringLiteral("2 items • ") + formatBytes(3'000'001'536));
}

// Row order matters in these cases. In "thirty days" the second row alone would give 7 days, and
// in the last case the third row would give 30 instead of 14.
TEST(TrashText, RetentionBannerFollowsTheFirstRowWithAnExpiry) {
  const QString none = QStringLiteral("Items stay in trash until you restore or delete them.");
  const QString kept = QStringLiteral(" Encrypted items kept from removed drive folders stay until you delete them.");
  struct Case {
    const char* what;
    QList<TrashItem> rows;
    QString banner;
  };
  const Case cases[] = {
      {"no rows", {}, none},
      {"no expiries", {rowFrom(row("a", "2025-03-01T10:00:00Z", std::nullopt))}, none},
      {"thirty days",
       {rowFrom(row("a", "2025-03-01T10:00:00Z", "2025-03-31T10:00:00Z")),
        rowFrom(row("b", "2025-03-02T10:00:00Z", "2025-03-09T10:00:00Z"))},
       QStringLiteral("Items in trash are permanently deleted after 30 days.")},
      // Truncated: one microsecond short of 30 days is 29.
      {"truncated",
       {rowFrom(row("a", "2025-03-01T10:00:00.000001Z", "2025-03-31T10:00:00Z"))},
       QStringLiteral("Items in trash are permanently deleted after 29 days.")},
      {"a kept row first, then the first with an expiry",
       {rowFrom(row("k", "2025-01-01T00:00:00Z", std::nullopt)),
        rowFrom(row("a", "2025-03-01T10:00:00Z", "2025-03-15T10:00:00Z")),
        rowFrom(row("b", "2025-03-01T10:00:00Z", "2025-03-31T10:00:00Z"))},
       QStringLiteral("Items in trash are permanently deleted after 14 days.") + kept},
  };
  // The case's name is printed on a failure, since the loop shares one line for all cases.
  for (const Case& c : cases) EXPECT_EQ(trash_text::retentionBanner(c.rows), c.banner) << c.what;
}

// The cases sit on both sides of the seven-day limit. From March 10 at 12:00, March 18 at 11:00 is
// a part day short of 8 and counts as 7, which is danger; one hour later it is 8, which is
// warning. An expiry in the past counts as 0 and not as a negative number.
TEST(TrashText, RemainingLabelAndToneOnAFixedClock) {
  const CardTime now = CardTime::parse(QStringLiteral("2025-03-10T12:00:00Z"));
  struct Case {
    std::optional<std::string> expiresAt;
    QString label;
    AppStatusTone tone;
  };
  const Case cases[] = {
      {std::nullopt, QStringLiteral("Kept until you delete it"), AppStatusTone::info},
      {"2025-03-18T11:00:00Z", QStringLiteral("7d left"), AppStatusTone::danger},  // 7 days 23 hours
      {"2025-03-18T12:00:00Z", QStringLiteral("8d left"), AppStatusTone::warning},
      {"2025-03-11T12:00:00Z", QStringLiteral("1d left"), AppStatusTone::danger},
      {"2025-03-01T12:00:00Z", QStringLiteral("0d left"), AppStatusTone::danger},  // past
  };
  for (const Case& c : cases) {
    const TrashItem item = rowFrom(row("a", "2025-03-01T10:00:00Z", c.expiresAt), now);
    const std::optional<qint64> left = item.daysUntilPermanent(now);
    EXPECT_EQ(trash_text::remainingLabel(left), c.label) << c.expiresAt.value_or("none");
    EXPECT_EQ(trash_text::remainingTone(left), c.tone) << c.expiresAt.value_or("none");
  }
}

TEST(TrashText, DetailLineShowsThePathOnlyWhenThereIsOne) {
  // A time with a zone shows its UTC date, whatever this computer's zone.
  EXPECT_EQ(trash_text::detailLine(rowFrom(row("a", "2025-03-07T23:30:00Z", std::nullopt))),
            QStringLiteral("/Photos/2023 • deleted 2025-03-07"));
  // Half past midnight at +02:00 is 22:30 UTC on the day before, hence March 6. The empty path
  // also drops the separator.
  EXPECT_EQ(trash_text::detailLine(rowFrom(row("a", "2025-03-07T00:30:00+02:00", std::nullopt, ""))),
            QStringLiteral("deleted 2025-03-06"));
}

// The four cases are the four branches of the wording: known zero, unknown, one and several. Only
// the known zero leaves out the paragraph about other people's items.
TEST(TrashText, EmptyTrashWarningNamesTheKeptItems) {
  const QString first = QStringLiteral("All items will be permanently deleted. This cannot be undone.");
  const QString tail = QStringLiteral(
      ". Empty Trash removes every user's deleted items on this NAS, so this can include other people's encrypted "
      "items.");
  struct Case {
    std::optional<qint64> kept;
    QString text;
  };
  const Case cases[] = {
      {0, first},
      {std::nullopt,
       first +
           QStringLiteral("\n\nThis also permanently deletes any encrypted items that are being kept until "
                          "someone deletes them") +
           tail},
      {1, first +
              QStringLiteral("\n\nThis also permanently deletes 1 encrypted item that is being kept until someone "
                             "deletes it") +
              tail},
      {5, first +
              QStringLiteral("\n\nThis also permanently deletes 5 encrypted items that are being kept until "
                             "someone deletes them") +
              tail},
  };
  // In a failure message -1 stands for the unknown count.
  for (const Case& c : cases) EXPECT_EQ(trash_text::emptyTrashWarning(c.kept), c.text) << (c.kept ? *c.kept : -1);
}

// The role as the graph reads it: a text, or a failure.
QCoro::Task<QString> roleAnswer(std::optional<QString> role) {
  // Thrown inside the coroutine, so the failure reaches the model where it awaits the role.
  if (!role) throw ApiException(QStringLiteral("RUNTIME_NETWORK"), QStringLiteral("offline"));
  co_return *role;
}

// Stands in for unsealing a name: nothing while locked, "plain-" before the sealed text once
// unlocked. The flag is shared, so a test can change it after the controller was built.
QCoro::Task<std::optional<QString>> lockedName(std::shared_ptr<bool> unlocked, QString sealed) {
  if (!*unlocked) co_return std::nullopt;
  co_return QStringLiteral("plain-") + sealed;
}

QCoro::Task<std::optional<QString>> noReplacement() { co_return std::nullopt; }

// Holds its own share of the pending answer, so a waiting ask stays valid when the test puts a new
// one in unlockAnswer_.
QCoro::Task<bool> unlockAnswer(std::shared_ptr<Pending<bool>> answer) {
  const bool unlocked = co_await *answer;
  co_return unlocked;
}

// Holds the fake NAS, the clock and the objects under test. The controller and the model are made
// late, so that each test can set up rows and faults before them.
class TrashScreenModelTest : public ::testing::Test {
public:
  void SetUp() override {
    fk::installSharingRoutes(nas_);
    me_ = nas_.addUser("me@example.test", "Me Myself", "admin").id;
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(me_).accessToken, timers_);
    notices_ = std::make_unique<NoticeQueue>(timers_);
    QObject::connect(notices_.get(), &NoticeQueue::currentChanged, notices_.get(), [this] {
      // Notices are told apart by serial and not by text: one notice signalled twice is recorded
      // once, while two notices with the same text are both recorded.
      if (notices_->showing() && notices_->serial() != lastSerial_) {
        lastSerial_ = notices_->serial();
        shown_.append(notices_->message());
      }
    });
  }
  void TearDown() override {
    // The model goes before the controller it listens to. The events left over are then run while
    // the client, the NAS and the clock still exist, and the client is closed last.
    model_.reset();
    controller_.reset();
    test::drainEvents();
    if (client_) client_->close();
  }

  // Built once and kept, so rows put on the NAS after the first call show up only after a reload
  // or a new controller.
  SharingController& controller() {
    if (controller_) return *controller_;
    SharingController::Deps deps;
    deps.repository = [this] { return repo_; };
    deps.timers = &timers_;
    // The lambdas share the flag itself, so they see later changes to it.
    std::shared_ptr<bool> unlocked = unlocked_;
    deps.unlocked = [unlocked] { return *unlocked; };
    // The controller is never told about an unlock here; a test that changes unlocked_ has to
    // reload by itself.
    deps.watchUnlocked = [](QObject*, std::function<void()>) {};
    deps.unsealedTrashName = [unlocked](std::optional<QByteArray>, std::optional<QString>, QString sealed) {
      return lockedName(unlocked, std::move(sealed));
    };
    deps.restoreSealedName = [](std::optional<QByteArray>, std::optional<QString>, QString) { return noReplacement(); };
    controller_ = std::make_unique<SharingController>(std::move(deps));
    // Callers get a controller whose first load has ended.
    test::waitUntil([this] { return !controller_->state().isLoading; });
    return *controller_;
  }

  // The model over a loaded controller; the unlock answers through unlockAnswer_.
  TrashScreenModel& make(std::optional<QString> role = QStringLiteral("admin")) {
    TrashScreenDeps deps;
    deps.controller = &controller();
    deps.timers = &timers_;
    deps.notices = notices_.get();
    // Without a role the read throws, as when the NAS cannot be reached.
    deps.currentRole = [role] { return roleAnswer(role); };
    // unlockAnswer_ is looked up at each ask, so a test can set a fresh answer between two
    // restores.
    deps.ensureUnlocked = [this] {
      ++unlockAsks_;
      return unlockAnswer(unlockAnswer_);
    };
    model_ = std::make_unique<TrashScreenModel>(std::move(deps));
    // Lets the role read started by the constructor go on before the test looks at the model.
    test::drainEvents();
    return *model_;
  }

  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), timers_);
  }
  void put(const fk::FakeTrashRow& r) { fk::addTrashRow(nas_, r); }
  // Counts the requests the server received, so 0 shows that a restore never left the client.
  size_t restores() { return nas_.server().requests("POST", "/api/v1/trash/{id}/restore").size(); }
  QStringList rowIds() {
    QStringList ids;
    for (const TrashItem& item : controller().state().trashItems) ids.append(item.id);
    return ids;
  }

  // The fixed start, March 10 at noon UTC, lies between the deletion and expiry dates used in the
  // fixture tests.
  test::VirtualTimerSource timers_{QDateTime(QDate(2025, 3, 10), QTime(12, 0), Qt::UTC)};
  fk::FakeNas nas_;
  std::string me_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<SharingRepository> repo_ =
      std::make_shared<SharingRepository>([this] { return client_; }, [this] { return timers_.now(); });
  std::shared_ptr<bool> unlocked_ = std::make_shared<bool>(false);
  // Unanswered at first, so a restore of an encrypted row waits until the test sets it.
  std::shared_ptr<Pending<bool>> unlockAnswer_ = Pending<bool>::create();
  int unlockAsks_ = 0;
  std::unique_ptr<NoticeQueue> notices_;
  int lastSerial_ = -1;
  QStringList shown_;
  std::unique_ptr<SharingController> controller_;
  std::unique_ptr<TrashScreenModel> model_;
};

// The comparison is with the exact text "admin": even "owner" is refused, and so is a role that
// could not be read. An admin without rows gets nothing either.
TEST_F(TrashScreenModelTest, OnlyTheAdminRoleWithRowsMayEmptyTheTrash) {
  struct Case {
    std::optional<QString> role;
    bool rows;
    bool offered;
  };
  const Case cases[] = {
      {QStringLiteral("admin"), true, true},   {QStringLiteral("admin"), false, false},
      {QStringLiteral("member"), true, false}, {QStringLiteral("guest"), true, false},
      {QStringLiteral("owner"), true, false},  {std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    {
      // The lock guards the state shared with the server, and its block ends before put() adds a
      // row.
      std::lock_guard lock(fk::sharingState(nas_).mutex);
      fk::sharingState(nas_).trash.clear();
    }
    if (c.rows) put(row("a", "2025-03-01T10:00:00Z", "2025-03-31T10:00:00Z"));
    // The next make() then builds a new controller, which loads the rows of this case.
    controller_.reset();
    TrashScreenModel& model = make(c.role);
    // With an unread role this ends at once, because a new model's role is empty.
    test::waitUntil([&] { return model.role() == c.role.value_or(QString()); });
    EXPECT_EQ(model.canEmptyTrash(), c.offered) << c.role.value_or("unread").toStdString() << c.rows;
  }
}

TEST_F(TrashScreenModelTest, TheScreenNeverLoadsTheTrashByItself) {
  put(row("a", "2025-03-01T10:00:00Z", "2025-03-31T10:00:00Z"));
  controller();
  // Forgets the controller's own first load, so a trash request seen after this comes from the
  // model.
  nas_.server().clearRequests();
  TrashScreenModel& model = make();
  EXPECT_EQ(model.rowCount(), 1);
  EXPECT_TRUE(nas_.server().requests("GET", "/api/v1/trash").empty());
  // The pull reloads.
  model.refresh();
  test::waitUntil([&] { return !nas_.server().requests("GET", "/api/v1/trash").empty(); });
}

// The same row is tried twice, first with the unlock refused and then with it granted. The refusal
// must leave no trace: no request, no notice and the row still there.
TEST_F(TrashScreenModelTest, AnEncryptedRowAsksForAnUnlockAndACancelLeavesIt) {
  fk::FakeTrashRow sealed = row("e", "2025-03-01T10:00:00Z", std::nullopt, "/Vault");
  sealed.name = "SEALED";
  sealed.encrypted = true;
  put(sealed);
  TrashScreenModel& model = make();
  // Answered ahead, so that run() does not wait for an unlock that never comes.
  unlockAnswer_->set(false);
  run(model.restoreItem(QStringLiteral("e")));
  EXPECT_EQ(unlockAsks_, 1);
  EXPECT_EQ(restores(), 0u);
  EXPECT_EQ(rowIds(), QStringList{QStringLiteral("e")});
  EXPECT_TRUE(shown_.isEmpty());

  // Unlocked: restored, with the name the controller shows for it.
  unlockAnswer_ = Pending<bool>::create();
  unlockAnswer_->set(true);
  *unlocked_ = true;
  // The row was loaded while locked. Reading it again gives it the unsealed name that the notice
  // is expected to show.
  run(controller().reload());
  run(model.restoreItem(QStringLiteral("e")));
  EXPECT_EQ(restores(), 1u);
  EXPECT_TRUE(rowIds().isEmpty());
  EXPECT_EQ(shown_, QStringList{QStringLiteral("Restored \"plain-SEALED\"")});
}

// The unlock question is for encrypted rows only. unlockAnswer_ is left unanswered here, so asking
// by mistake would also stall the restore.
TEST_F(TrashScreenModelTest, APlainRowIsRestoredWithoutAnUnlock) {
  put(row("a", "2025-03-01T10:00:00Z", "2025-03-31T10:00:00Z"));
  TrashScreenModel& model = make();
  run(model.restoreItem(QStringLiteral("a")));
  EXPECT_EQ(unlockAsks_, 0);
  EXPECT_EQ(restores(), 1u);
  EXPECT_EQ(shown_, QStringList{QStringLiteral("Restored \"a.jpg\"")});
}

// The model is destroyed while its restore waits for the unlock, and the "yes" that comes later
// must not send the request.
TEST_F(TrashScreenModelTest, AScreenGoneDuringTheUnlockRestoresNothing) {
  fk::FakeTrashRow sealed = row("e", "2025-03-01T10:00:00Z", std::nullopt);
  sealed.encrypted = true;
  put(sealed);
  TrashScreenModel& model = make();
  model.restore(QStringLiteral("e"));
  test::drainEvents();
  // Makes sure the run has reached the unlock; otherwise the zero restores below would prove
  // nothing.
  ASSERT_EQ(unlockAsks_, 1);
  model_.reset();
  unlockAnswer_->set(true);
  test::drainEvents();
  EXPECT_EQ(restores(), 0u);
  EXPECT_EQ(rowIds(), QStringList{QStringLiteral("e")});
}

TEST_F(TrashScreenModelTest, ARefusedRestoreShowsItsTextOnceAndTheRowComesBack) {
  put(row("a", "2025-03-01T10:00:00Z", "2025-03-31T10:00:00Z"));
  TrashScreenModel& model = make();
  fk::Fault fault;
  fault.status = 409;
  fault.body = R"({"error_code":"E2EE_PARENT_GONE","message":"gone"})";
  // One refusal for each of the two restores below.
  fault.times = 2;
  nas_.server().setFault("POST", "/api/v1/trash/{id}/restore", fault);
  run(model.restoreItem(QStringLiteral("a")));
  // The notice carries the controller's own text for this error code, not the "gone" in the
  // answer.
  const QString gone = QString::fromLatin1(SharingController::kParentGone);
  EXPECT_EQ(shown_, QStringList{gone});
  EXPECT_EQ(rowIds(), QStringList{QStringLiteral("a")});
  // A second refusal is a new failure (the restore cleared the error first): shown again.
  notices_->dismiss();
  run(model.restoreItem(QStringLiteral("a")));
  EXPECT_EQ(shown_, (QStringList{gone, gone}));
}

// The restore fails on the controller before a model exists, so the error is the starting text
// that the model takes as already known.
TEST_F(TrashScreenModelTest, AnErrorThereBeforeTheScreenOpenedIsNotShown) {
  put(row("a", "2025-03-01T10:00:00Z", "2025-03-31T10:00:00Z"));
  fk::Fault fault;
  fault.status = 409;
  fault.body = R"({"error_code":"NOT_FOUND_TRASH_ITEM","message":"No such item"})";
  fault.times = 1;
  nas_.server().setFault("POST", "/api/v1/trash/{id}/restore", fault);
  run(controller().restoreFromTrash(QStringLiteral("a")));
  // Without a standing error the empty list of notices below would mean nothing.
  ASSERT_TRUE(controller().state().hasError());
  make();
  test::drainEvents();
  EXPECT_TRUE(shown_.isEmpty());
}

// The answer to the count is held back, so that the busy time can be seen from outside. One
// warning must come out of two presses.
TEST_F(TrashScreenModelTest, EmptyTrashIsBusyOnlyWhileTheKeptCountIsRead) {
  put(row("a", "2025-03-01T10:00:00Z", "2025-03-31T10:00:00Z"));
  {
    std::lock_guard lock(fk::sharingState(nas_).mutex);
    fk::sharingState(nas_).keptCount = 1;
  }
  TrashScreenModel& model = make();
  QStringList warnings;
  QObject::connect(&model, &TrashScreenModel::confirmEmptyTrashRequested, &model,
                   [&warnings](const QString& warning) { warnings.append(warning); });
  fk::Fault hold;
  hold.hold = true;
  hold.times = 1;
  // Set after make(), so the controller's first load is not the request that is held.
  nas_.server().setFault("GET", "/api/v1/trash", hold);
  model.pressEmptyTrash();
  EXPECT_TRUE(model.emptyBusy());
  model.pressEmptyTrash();  // ignored while busy
  // Wait until the request has arrived, so that there is something to release.
  test::waitUntil([this] { return nas_.server().heldCount("GET", "/api/v1/trash") == 1; });
  nas_.server().release("GET", "/api/v1/trash");
  test::waitUntil([&] { return !warnings.isEmpty(); });
  EXPECT_FALSE(model.emptyBusy());
  EXPECT_EQ(warnings, QStringList{trash_text::emptyTrashWarning(1)});
  // Nothing was emptied until the confirmation.
  EXPECT_TRUE(nas_.server().requests("DELETE", "/api/v1/trash").empty());

  // The kept count unread: the unknown wording.
  fk::Fault refused;
  refused.status = 500;
  refused.body = R"({"error_code":"INTERNAL","message":"down"})";
  refused.times = 1;
  nas_.server().setFault("GET", "/api/v1/trash", refused);
  // A refused read does not end the run: the controller reports an unknown count and the question
  // is still asked.
  run(model.press());
  EXPECT_EQ(warnings.last(), trash_text::emptyTrashWarning(std::nullopt));
}

// Emptying belongs to the controller, so destroying the model right after the confirmation must
// not stop it. The second row has no expiry and has to go as well.
TEST_F(TrashScreenModelTest, TheConfirmationEmptiesEvenWhenTheScreenGoes) {
  put(row("a", "2025-03-01T10:00:00Z", "2025-03-31T10:00:00Z"));
  put(row("b", "2025-03-01T10:00:00Z", std::nullopt));
  TrashScreenModel& model = make();
  model.confirmEmptyTrash();
  model_.reset();
  // The controller drops its rows at once, before the test waits for the request.
  EXPECT_TRUE(rowIds().isEmpty());
  test::waitUntil([this] { return !nas_.server().requests("DELETE", "/api/v1/trash").empty(); });
  std::lock_guard lock(fk::sharingState(nas_).mutex);
  EXPECT_TRUE(fk::sharingState(nas_).trash.empty());
}

}  // namespace
}  // namespace lk
