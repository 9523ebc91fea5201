// The trash screen through LarkspenApp against a fake NAS on virtual time: the header,
// banner and rows with each chip, restore (an encrypted row asks for an unlock), the
// empty state and the empty-trash confirmation, with screenshots.

#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

#include "app/app_graph.h"
#include "core/files/file_format.h"
#include "core/theme/app_status_tone.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/sharing_routes.h"
#include "fakes/trash_rows.h"
#include "features/sharing/sharing_controller.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit2_test_support.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// The text is wrapped by test::pageWithNotices in load(), so "parent" here is the wrapper's item.
// Filling it makes the screen follow whatever size loadKit or a screenshot sets.
constexpr char kBody[] = R"(
    TrashScreen {
        anchors.fill: parent
    }
)";

// A free coroutine that takes its answer by value, so the answer lives in the coroutine's own
// frame. The seam lambda below just calls it and is no coroutine itself: a lambda that suspends
// reads its captures through the lambda object, which must then outlive it.
QCoro::Task<bool> answerUnlock(bool unlocked) { co_return unlocked; }

class TrashPageTest : public test::PageTest {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  // The fake's routes go in before the graph is built and signed in, so that requests made by
  // those steps already find them. No row or role is set here, and the page is not loaded; each
  // test does that.
  TrashPageTest() {
    fk::installSharingRoutes(nas_);
    fk::installDataPlaneRoutes(nas_);  // the role of GET /api/v1/me
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    // Refuses each unlock and counts the asks, so a test can tell "asked and refused" from "not
    // asked at all".
    overrides.seams.ensureE2eeUnlocked = [this] {
      ++unlockAsks_;
      return answerUnlock(false);
    };
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    // setRole() finds the signed-in user by this id.
    userId_ = test::signInOwner(*graph_, nas_, *timers_);
    test::activateOnLan(*graph_, nas_, *timers_);
    test::markSignedIn(*graph_);
  }
  // A destructor body runs before the members and the base are destroyed, so events still queued
  // here are delivered while the fake, the timers and the harness exist.
  ~TrashPageTest() override { test::drainEvents(); }

  // Changes the fake's user and nothing in the app, so tests call it before load(). Other users
  // keep their roles.
  void setRole(const std::string& role) {
    nas_.withState([&](fk::NasState& s) {
      for (fk::NasUser& user : s.users)
        if (user.id == userId_) user.role = role;
    });
  }
  // Adds a row to the fake; the page sees it after the next reload. A null expiresAt makes a row
  // that is kept without a time limit. All rows share one deletion time and one size, also
  // folders, so totals are the row count times 1,250,000.
  void put(std::string id, std::string name, std::string path, std::optional<std::string> expiresAt,
           bool encrypted = false, bool isDir = false) {
    fk::FakeTrashRow row;
    row.id = std::move(id);
    row.name = std::move(name);
    row.originalPath = std::move(path);
    row.deletedAt = "2025-03-01T10:00:00Z";
    row.expiresAt = std::move(expiresAt);
    row.encrypted = encrypted;
    row.isDir = isDir;
    row.sizeBytes = 1'250'000;
    fk::addTrashRow(nas_, row);
  }
  // The controller's load of what the fake holds now, then the page.
  QQuickItem* load() {
    test::runTaskVirtual(graph_->sharing().sharingController().reload(), *timers_);
    auto* root = qobject_cast<QQuickItem*>(
        harness_.loadKit(test::pageWithNotices("import Larkspen.SharingTrash", kBody), 1280, 800));
    // ASSERT_TRUE needs a function returning void, so this one records the failure and returns the
    // null root. Callers must check it before use.
    EXPECT_TRUE(root) << harness_.lastError().toStdString();
    settle();
    return root;
  }
  // Waits for full opacity as well as visibility, so a fade is over before a test reads or
  // pictures the modal. The modal is looked up afresh at the end, because the pointer in the
  // lambda is local to it; after a timeout the result may be null.
  QObject* openModal() {
    EXPECT_TRUE(waitFor([&] {
      QObject* modal = harness_.findObject(QStringLiteral("appModal"));
      return modal && modal->property("visible").toBool() && modal->property("opacity").toDouble() == 1.0;
    }));
    return harness_.findObject(QStringLiteral("appModal"));
  }
  // This overload hides the base's shots, so the call must name PageTest; unqualified, lookup
  // would stop at this two-argument one and not compile.
  void shots(QQuickItem* root, const QString& name) {
    PageTest::shots(root, name, {QSize(1280, 800), QSize(600, 800)});
  }

  QTemporaryDir dir_;
  QObject messenger_;
  // The virtual clock starts at noon UTC on 10 March 2025, and the expected days left are counted
  // from there. A row expiring 2025-03-31T10:00 has 20 days and 22 hours, which shows as "20d
  // left". Moving this start changes those texts.
  std::shared_ptr<test::VirtualTimerSource> timers_ =
      std::make_shared<test::VirtualTimerSource>(QDateTime(QDate(2025, 3, 10), QTime(12, 0), Qt::UTC));
  fk::FakeNas nas_;
  std::string userId_;
  int unlockAsks_ = 0;
  // Set by the constructor and not deleted by this fixture.
  AppGraph* graph_ = nullptr;
};

TEST_F(TrashPageTest, HeaderBannerAndRowsWithEachChip) {
  setRole("admin");
  put("soon", "Draft contract.pdf", "/Documents", "2025-03-18T11:00:00Z");  // 7 days 23 hours
  put("later", "Holiday <b>2019</b>.zip", "", "2025-03-31T10:00:00Z");
  put("kept", "SEALED", "", std::nullopt, true);
  put("gone", "Old scans", "/Archive", "2025-03-05T10:00:00Z", false, true);
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  // The button depends on the role, which comes with its own request, so waiting for it also waits
  // until the page knows that the user is an admin.
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("empty-trash")); }));

  EXPECT_EQ(text(QStringLiteral("trash-title")), QStringLiteral("Trash"));
  // Four rows of 1,250,000 bytes make the 5,000,000; the folder and the expired row count too.
  EXPECT_EQ(text(QStringLiteral("trash-count")), QStringLiteral("4 items • ") + formatBytes(5'000'000));
  EXPECT_EQ(text(QStringLiteral("trash-retention"), "message"),
            QStringLiteral("Items in trash are permanently deleted after 17 days. Encrypted items kept from removed "
                           "drive folders stay until you delete them."));
  struct Case {
    QString id;
    QString name;
    QString detail;
    QString remaining;
    AppStatusTone tone;
  };
  // Days are cut down, not rounded: 7 days 23 hours gives "7d left". "gone" expired 5 days and 2
  // hours before the clock's start and stops at 0 instead of going negative. The tone is danger at
  // 0 and 7 days, warning at 20, and info for a row without expiry. The encrypted row shows the
  // controller's fixed label in place of its stored name.
  const Case cases[] = {
      {QStringLiteral("soon"), QStringLiteral("Draft contract.pdf"), QStringLiteral("/Documents • deleted 2025-03-01"),
       QStringLiteral("7d left"), AppStatusTone::danger},
      // Outside text stays text; an empty path leaves only the date.
      {QStringLiteral("later"), QStringLiteral("Holiday <b>2019</b>.zip"), QStringLiteral("deleted 2025-03-01"),
       QStringLiteral("20d left"), AppStatusTone::warning},
      {QStringLiteral("kept"), QString::fromLatin1(SharingController::kEncryptedItem),
       QStringLiteral("deleted 2025-03-01"), QStringLiteral("Kept until you delete it"), AppStatusTone::info},
      {QStringLiteral("gone"), QStringLiteral("Old scans"), QStringLiteral("/Archive • deleted 2025-03-01"),
       QStringLiteral("0d left"), AppStatusTone::danger},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(shown(QStringLiteral("trash-") + c.id)) << c.id.toStdString();
    EXPECT_TRUE(shown(QStringLiteral("restore-") + c.id)) << c.id.toStdString();
    QQuickItem* name = item(QStringLiteral("trash-name-") + c.id);
    ASSERT_TRUE(name) << c.id.toStdString();
    EXPECT_EQ(name->property("text").toString(), c.name) << c.id.toStdString();
    // The text property returns the raw string whether or not the tags are drawn as bold, so the
    // comparison above cannot prove it; the format has to be checked as well.
    EXPECT_EQ(name->property("textFormat").toInt(), int(Qt::PlainText)) << c.id.toStdString();
    EXPECT_EQ(text(QStringLiteral("trash-detail-") + c.id), c.detail) << c.id.toStdString();
    EXPECT_EQ(text(QStringLiteral("trash-remaining-") + c.id, "label"), c.remaining) << c.id.toStdString();
    EXPECT_EQ(item(QStringLiteral("trash-remaining-") + c.id)->property("tone").toInt(), static_cast<int>(c.tone))
        << c.id.toStdString();
  }
  // The rows stand in a column at most 720 wide.
  EXPECT_LE(item(QStringLiteral("trash-rows"))->width(), 720);
  shots(root, QStringLiteral("trash-list"));
}

// Even the owner is refused the button. Each round sets a role and loads a new page against the
// same fake and the same single row.
TEST_F(TrashPageTest, OnlyAnAdminSeesEmptyTrash) {
  put("a", "a.txt", "/", "2025-03-31T10:00:00Z");
  for (const char* role : {"member", "guest", "owner"}) {
    setRole(role);
    QQuickItem* root = load();
    ASSERT_TRUE(root);
    ASSERT_TRUE(waitFor([&] { return !nas_.server().requests("GET", "/api/v1/me").empty(); }));
    // The request having arrived does not mean its answer has reached the page. Without these
    // extra rounds the button could be missing merely because the role is still unknown.
    for (int i = 0; i < 5; ++i) settle();
    EXPECT_TRUE(shown(QStringLiteral("trash-a"))) << role;
    EXPECT_FALSE(shown(QStringLiteral("empty-trash"))) << role;
    // Otherwise the next round's wait would be met at once by this round's request.
    nas_.server().clearRequests();
  }
}

TEST_F(TrashPageTest, AnEmptyTrashSaysSoAndStillPulls) {
  setRole("admin");
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("trash-empty")); }));
  EXPECT_EQ(text(QStringLiteral("trash-empty"), "title"), QStringLiteral("Trash is empty"));
  EXPECT_FALSE(shown(QStringLiteral("trash-count")));
  EXPECT_FALSE(shown(QStringLiteral("empty-trash")));
  EXPECT_FALSE(shown(QStringLiteral("trash-retention")));
  EXPECT_TRUE(shown(QStringLiteral("trash-refresh")));
  shots(root, QStringLiteral("trash-empty"));

  // A pull on the empty list checks the route, then reloads: a row added since shows.
  put("late", "late.txt", "/", "2025-03-31T10:00:00Z");
  // From here on, a GET of the trash can come only after the row was added, so the check below
  // speaks for the pull.
  nas_.server().clearRequests();
  QQuickItem* list = item(QStringLiteral("trash-list"));
  ASSERT_TRUE(list);
  // The drag starts 40 below the list's top edge, at its middle, and goes 220 straight down.
  const QPoint from = harness_.at(list, list->width() / 2, 40).toPoint();
  test::mouseDrag(harness_.window(), from, from + QPoint(0, 220));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("trash-late")); }));
  EXPECT_FALSE(nas_.server().requests("GET", "/api/v1/trash").empty());
  EXPECT_TRUE(waitFor([&] { return !item(QStringLiteral("trash-refresh"))->property("refreshing").toBool(); }));
}

TEST_F(TrashPageTest, RestoreAPlainRowAndALockedEncryptedOne) {
  put("plain", "notes.txt", "/Documents", "2025-03-31T10:00:00Z");
  put("sealed", "SEALED", "", std::nullopt, true);
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("restore-sealed")); }));

  // Locked: the unlock is asked for and refused; nothing is sent and the row stays.
  tap(item(QStringLiteral("restore-sealed")));
  ASSERT_TRUE(waitFor([&] { return unlockAsks_ == 1; }));
  // Gives a wrongly sent restore time to reach the fake before its absence is checked. The route
  // pattern covers restores of any row.
  for (int i = 0; i < 5; ++i) settle();
  EXPECT_TRUE(nas_.server().requests("POST", "/api/v1/trash/{id}/restore").empty());
  EXPECT_TRUE(shown(QStringLiteral("trash-sealed")));

  tap(item(QStringLiteral("restore-plain")));
  ASSERT_TRUE(waitFor([&] { return graph_->notices().message() == QStringLiteral("Restored \"notes.txt\""); }));
  // Still one, from the sealed row: restoring the plain row asks for no unlock. The sealed row is
  // what remains, hence "1 item" in the singular and the size of one row.
  EXPECT_EQ(unlockAsks_, 1);
  EXPECT_FALSE(shown(QStringLiteral("trash-plain")));
  EXPECT_EQ(text(QStringLiteral("trash-count")), QStringLiteral("1 item • ") + formatBytes(1'250'000));
}

// Rows have no swipe: the NAS has no call that deletes one item.
TEST_F(TrashPageTest, ASwipeLeavesTheRowWhereItIs) {
  put("plain", "notes.txt", "/Documents", "2025-03-31T10:00:00Z");
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("trash-plain")); }));
  QQuickItem* row = item(QStringLiteral("trash-plain"));
  // Scene coordinates also reveal a shift made by a parent of the row, which its own x would not
  // show.
  const QPointF before = row->mapToScene(QPointF(0, 0));
  nas_.server().clearRequests();
  const QPoint start = harness_.at(row, row->width() - 220, row->height() / 2).toPoint();
  QTest::mousePress(harness_.window(), Qt::LeftButton, Qt::NoModifier, start);
  // Ten moves of 40 make a 400 drag to the left, with the page settled after each, so a swipe
  // handler would see a gradual movement. On a row 720 wide it runs from 500 to 100 and stays
  // inside the row.
  for (int step = 1; step <= 10; ++step) {
    QTest::mouseMove(harness_.window(), start - QPoint(step * 40, 0));
    settle();
  }
  QTest::mouseRelease(harness_.window(), Qt::LeftButton, Qt::NoModifier, start - QPoint(400, 0));
  for (int i = 0; i < 5; ++i) settle();
  EXPECT_EQ(row->mapToScene(QPointF(0, 0)), before);
  EXPECT_TRUE(shown(QStringLiteral("trash-plain")));
  EXPECT_TRUE(nas_.server().requests("POST", "/api/v1/trash/{id}/restore").empty());
  EXPECT_TRUE(nas_.server().requests("DELETE", "/api/v1/trash").empty());
}

TEST_F(TrashPageTest, ARefusedRestoreShowsTheNasTextAndTheRowComesBack) {
  put("plain", "notes.txt", "/Documents", "2025-03-31T10:00:00Z");
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("restore-plain")); }));
  // One refusal, set after the page has loaded. The notice is compared with the controller's
  // kParentGone, and not with the "gone" in this body.
  fk::Fault fault;
  fault.status = 409;
  fault.body = R"({"error_code":"E2EE_PARENT_GONE","message":"gone"})";
  fault.times = 1;
  nas_.server().setFault("POST", "/api/v1/trash/{id}/restore", fault);
  tap(item(QStringLiteral("restore-plain")));
  ASSERT_TRUE(
      waitFor([&] { return graph_->notices().message() == QString::fromLatin1(SharingController::kParentGone); }));
  EXPECT_TRUE(shown(QStringLiteral("trash-plain")));
}

TEST_F(TrashPageTest, EmptyTrashConfirmsWithTheKeptCountAndEmpties) {
  setRole("admin");
  put("a", "a.txt", "/", "2025-03-31T10:00:00Z");
  put("k", "SEALED", "", std::nullopt, true);
  {
    // The braces end the lock before load(), whose requests would get stuck if a handler took the
    // same mutex. The count of 5 differs on purpose from the single encrypted row in the list: the
    // warning must use the NAS's number, not count the rows shown.
    std::lock_guard lock(fk::sharingState(nas_).mutex);
    fk::sharingState(nas_).keptCount = 5;
  }
  QQuickItem* root = load();
  ASSERT_TRUE(root);
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("empty-trash")); }));
  tap(item(QStringLiteral("empty-trash")));
  QObject* modal = openModal();
  ASSERT_TRUE(modal);
  EXPECT_EQ(modal->property("title").toString(), QStringLiteral("Empty Trash"));
  QObject* warning = harness_.findObject(QStringLiteral("empty-trash-warning"));
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->property("text").toString(),
            QStringLiteral("All items will be permanently deleted. This cannot be undone.\n\nThis also permanently "
                           "deletes 5 encrypted items that are being kept until someone deletes them. Empty Trash "
                           "removes every user's deleted items on this NAS, so this can include other people's "
                           "encrypted items."));
  // Opening the modal must send nothing; the delete waits for the confirm button.
  EXPECT_TRUE(nas_.server().requests("DELETE", "/api/v1/trash").empty());
  shots(root, QStringLiteral("trash-confirm"));

  // QPointer turns null when the modal is destroyed, so the last wait may look at it whether it
  // was just hidden or already deleted.
  const QPointer<QObject> shut = modal;
  auto* confirm = qobject_cast<QQuickItem*>(harness_.findObject(QStringLiteral("empty-trash-confirm")));
  tap(confirm);
  ASSERT_TRUE(waitFor([&] { return !nas_.server().requests("DELETE", "/api/v1/trash").empty(); }));
  ASSERT_TRUE(waitFor([&] { return shown(QStringLiteral("trash-empty")); }));
  // The modal goes once closed.
  EXPECT_TRUE(waitFor([&] { return !shut || !shut->property("visible").toBool(); }));
}

}  // namespace
}  // namespace lk
