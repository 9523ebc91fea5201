// The profile screen and the settings screen's notifications card through LarkspenApp,
// over the real settings controller against a fake NAS, on virtual time, with
// screenshots.

#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/account/account_card_store.h"
#include "core/network/connection_manager.h"
#include "core/utils/pending.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/settings_routes.h"
#include "features/files/save/picker_requests.h"
#include "features/settings/settings_controller.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_wait.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// Puts a QML page over an app graph that talks to a fake NAS, then acts on it with taps and typed
// text and compares item properties, controller state and the requests the NAS recorded. A test
// signs in first, which stores the NAS card, connects over the LAN and normally runs one settings
// load, and then loads one of the two bodies below. Notices are collected in a list and dismissed
// as they appear, so a whole sequence can be compared. Faults on the server and held card writes
// stop the page in states that would otherwise pass at once.
constexpr char kProfileBody[] = R"(
    ProfileScreen {
        objectName: "page"
        anchors.fill: parent
    }
)";
// The card is placed on a plain canvas instead of in its screen. With a parent 1280 wide its width
// is min(1232, 560), so 560.
constexpr char kCardBody[] = R"(
    Rectangle {
        objectName: "page"
        anchors.fill: parent
        color: Theme.tokens.canvas
        NotificationPrefsCard {
            x: 24
            y: 24
            width: Math.min(parent.width - 48, 560)
        }
    }
)";

// The seeded card, whose profile write waits until the test lets it through.
class HeldCardStore final : public AccountCardStore {
public:
  // Empty until signIn fills it, and readDetailed hands back whatever is here at that moment.
  std::optional<AccountCard> card;
  // Looked at when a profile write begins, so it has to be set before the action that causes the
  // write.
  bool holdWrites = false;
  // The answer to a held write. Setting the value and then calling resumeNow lets the waiting
  // coroutine go on.
  std::shared_ptr<Pending<bool>> write = Pending<bool>::create();
  QCoro::Task<CardReadResult> readDetailed(bool) override {
    CardReadResult result;
    result.authoritative = true;
    result.card = card;
    co_return result;
  }
  // With no card yet the entry is added to a blank one, so the first NAS needs no special case.
  QCoro::Task<bool> upsertNas(CardNasEntry entry, bool makeActive) override {
    card = card_changes::upsertNas(card.value_or(AccountCard()), entry, makeActive);
    co_return true;
  }
  QCoro::Task<bool> removeNas(QString) override { co_return false; }
  // The profile itself is dropped: the card stays as it was, and what matters is when the caller
  // gets its answer and whether it is true.
  QCoro::Task<bool> writeProfile(CardProfile) override {
    if (!holdWrites) co_return true;
    // The coroutine keeps its own share of the pending object, so that object outlives the
    // suspension whatever happens to the store's member.
    std::shared_ptr<Pending<bool>> held = write;
    const bool taken = co_await *held;
    co_return taken;
  }
  QCoro::Task<void> clearLocal() override { co_return; }
};

// Fixture for both bodies. It owns the fake NAS, the virtual timers and the card store, and shares
// the timers and the store with the graph, so a test can still change them after the graph is
// built.
class ProfilePageTest : public test::PageTest {
protected:
  ProfilePageTest() {
    // The routes are installed before the graph exists, so no request of the graph can come ahead
    // of them.
    fk::installSettingsRoutes(nas_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    overrides.accountCardStore = cards_;
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    // The engine is the connection's context, so the link ends with the engine. The showing()
    // check skips a change that leaves no notice, such as one that follows the dismissal below.
    QObject::connect(&graph_->notices(), &NoticeQueue::currentChanged, &harness_.engine(), [this] {
      if (!graph_->notices().showing()) return;
      // The text is taken before dismiss, since afterwards message() no longer stands for this
      // notice.
      notices_.append(graph_->notices().message());
      graph_->notices().dismiss();
    });
  }
  // A write that is still held would leave its coroutine suspended. It is answered with false, and
  // the events that follow are drained while the members still exist, because they are destroyed
  // after this body.
  ~ProfilePageTest() override {
    if (!cards_->write->done()) {
      cards_->write->set(false);
      cards_->write->resumeNow();
    }
    test::drainEvents();
  }

  // loaded: the settings' first load has ended.
  void signIn(bool loaded = true) {
    // The id is kept so that a test can find this user's record in the NAS state.
    userId_ = test::signInAs(*graph_, nas_, *timers_, "ana@example.test", "Ana Lima", "admin");
    // The card is in place before the connection is activated, so a read of the store from then on
    // finds it.
    cards_->card = test::activeNasCard(nas_, QStringLiteral("admin"), QStringLiteral("Larkspen NAS"));
    test::activateOnLan(*graph_, nas_, *timers_);
    test::markSignedIn(*graph_);
    // Runs the load to its end on virtual time. Without it the profile has no id yet, which the
    // early-opening test depends on.
    if (loaded) test::runTaskVirtual(graph_->settings().settingsController().reload(), *timers_);
  }
  QQuickItem* load(const char* imports, const char* body) {
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(test::pageWithNotices(imports, body), 1280, 800));
    // EXPECT and not ASSERT, because gtest's fatal checks work only in functions that return void.
    EXPECT_TRUE(root_) << harness_.lastError().toStdString();
    graph_->setScreenContext(root_);
    settle();
    return root_;
  }
  QQuickItem* loadProfile() { return load("import Larkspen.Settings.Profile", kProfileBody); }
  QQuickItem* loadCard() { return load("import Larkspen.Settings.Profile", kCardBody); }
  QVariant prop(const QString& name, const char* property) const {
    QQuickItem* found = item(name);
    return found ? found->property(property) : QVariant(QStringLiteral("<none>"));
  }
  // The switch inside a StateSwitch, clicked.
  void toggle(const QString& name) { tap(name + QStringLiteral("-control")); }
  // Sets the property directly, without focus or key events. The new text replaces the old one as
  // a whole, spaces included.
  void type(const QString& field, const QString& text) {
    QQuickItem* found = item(field);
    ASSERT_TRUE(found) << field.toStdString();
    found->setProperty("text", text);
    settle();
  }
  void pressEnterIn(const QString& field) {
    QQuickItem* found = item(field);
    ASSERT_TRUE(found);
    // The named item wraps the real input and exposes it as "field". The inner input must have the
    // focus, since the key goes to the window and from there to the focused item.
    auto* input = found->property("field").value<QQuickItem*>();
    ASSERT_TRUE(input);
    input->forceActiveFocus();
    settle();
    harness_.key(Qt::Key_Return);
    settle();
  }
  // Waits until every PUT of the profile was answered and the notices came.
  void waitForPuts(size_t count) {
    // The count is the total since the test began, not the number of new requests: after two
    // saves, the next one is awaited with 3.
    ASSERT_TRUE(waitFor([&] { return nas_.server().requests("PUT", "/api/v1/me").size() >= count; }));
    // A recorded request does not mean that its reply was handled. These 10 virtual milliseconds
    // give the reply and its notice time to arrive.
    test::runTaskVirtual(test::pause(*timers_, 10), *timers_);
    settle();
  }
  const SettingsState& state() { return graph_->settings().settingsController().state(); }

  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  QTemporaryDir dir_;
  QObject messenger_;
  fk::FakeNas nas_;
  std::shared_ptr<HeldCardStore> cards_ = std::make_shared<HeldCardStore>();
  // A plain pointer to the graph that providePageGraph set up for the harness engine; the fixture
  // does not delete it.
  AppGraph* graph_ = nullptr;
  std::string userId_;
  // Messages in the order they were shown. A test that compares a later part clears the list
  // first.
  QStringList notices_;
};

TEST_F(ProfilePageTest, TheFieldsAreSeededOnceAndAReloadKeepsAnEdit) {
  signIn();
  loadProfile();
  EXPECT_EQ(prop(QStringLiteral("profile-name"), "text").toString(), QStringLiteral("Ana Lima"));
  EXPECT_EQ(prop(QStringLiteral("profile-email"), "text").toString(), QStringLiteral("ana@example.test"));
  EXPECT_EQ(prop(QStringLiteral("profile-avatar"), "radius").toDouble(), 48.0);
  EXPECT_TRUE(prop(QStringLiteral("profile-avatar"), "editable").toBool());
  test::pageShots(harness_, root_, QStringLiteral("profile-idle"), [this] { settle(); });

  // The edit stays unsaved, so it exists in the field alone.
  type(QStringLiteral("profile-name"), QStringLiteral("Ana L. (editing)"));
  // The record is changed inside the NAS, behind the client's back, so the new name can reach the
  // page only through the reload.
  nas_.withState([this](fk::NasState& s) {
    for (fk::NasUser& user : s.users)
      if (user.id == userId_) user.displayName = "Ana From The NAS";
  });
  test::runTaskVirtual(graph_->settings().settingsController().reload(), *timers_);
  settle();
  // State and header are checked first: they prove that the new name did arrive, so the field
  // below kept its text although there was something to overwrite it with.
  EXPECT_EQ(state().profile.displayName, QStringLiteral("Ana From The NAS"));
  EXPECT_EQ(prop(QStringLiteral("profile-header-name"), "text").toString(), QStringLiteral("Ana From The NAS"));
  EXPECT_EQ(prop(QStringLiteral("profile-name"), "text").toString(), QStringLiteral("Ana L. (editing)"));
}

// Opened before the settings load ended: empty fields, filled once by the first
// profile with an id.
TEST_F(ProfilePageTest, APageOpenedBeforeTheLoadIsSeededByTheFirstProfile) {
  // The hold is set before sign-in, so no read of the profile can be answered early.
  nas_.server().setFault("GET", "/api/v1/me", fk::Fault{.hold = true});
  signIn(false);
  loadProfile();
  ASSERT_TRUE(state().profile.id.isEmpty());
  // Compared with the state and not with a literal, since the point is that the field shows what
  // the state holds at this stage.
  EXPECT_EQ(prop(QStringLiteral("profile-name"), "text").toString(), state().profile.displayName);
  // The fault is cleared before the held reply is released, so later reads of the profile are not
  // held again.
  nas_.server().clearFaults();
  nas_.server().release("GET", "/api/v1/me");
  ASSERT_TRUE(waitFor([this] { return !state().profile.id.isEmpty(); }));
  settle();
  EXPECT_EQ(prop(QStringLiteral("profile-name"), "text").toString(), QStringLiteral("Ana Lima"));
}

TEST_F(ProfilePageTest, EachAcceptedSaveSaysSoAndARefusalShowsOnlyTheNasMessage) {
  signIn();
  loadProfile();
  // The outer spaces are there to be trimmed from the request, while the field itself keeps them.
  type(QStringLiteral("profile-name"), QStringLiteral("  Ana Maria  "));
  type(QStringLiteral("profile-email"), QStringLiteral(" not-an-email "));
  tap(QStringLiteral("profile-save"));
  // Nothing was edited since the first tap, so this shows that an unchanged form is still sent and
  // confirmed again.
  tap(QStringLiteral("profile-save"));
  waitForPuts(2);
  const auto puts = nas_.server().requests("PUT", "/api/v1/me");
  ASSERT_EQ(puts.size(), 2u);
  // Trimmed, unchecked.
  for (const auto& put : puts) EXPECT_EQ(put.body, R"({"display_name":"Ana Maria","email":"not-an-email"})");
  EXPECT_EQ(notices_, (QStringList{QStringLiteral("Profile updated"), QStringLiteral("Profile updated")}));

  // Emptied so that the comparison after the refusal sees that notice alone.
  notices_.clear();
  nas_.server().setFault(
      "PUT", "/api/v1/me",
      fk::Fault{.status = 400, .body = R"({"error_code":"VALIDATION_ERROR","message":"That e-mail is not valid"})"});
  tap(QStringLiteral("profile-save"));
  waitForPuts(3);
  EXPECT_EQ(notices_, QStringList{QStringLiteral("That e-mail is not valid")});
  // The fields keep what was typed; the state went back.
  EXPECT_EQ(prop(QStringLiteral("profile-email"), "text").toString(), QStringLiteral(" not-an-email "));
  // The two accepted saves made this the stored address, so the state holds it after the refusal
  // and not the address used at sign-in.
  EXPECT_EQ(state().profile.email, QStringLiteral("not-an-email"));
}

TEST_F(ProfilePageTest, EnterInTheEmailFieldSaves) {
  signIn();
  loadProfile();
  type(QStringLiteral("profile-email"), QStringLiteral("ana@new.example"));
  pressEnterIn(QStringLiteral("profile-email"));
  waitForPuts(1);
  // The name was not touched, yet it is in the body: a save sends both fields together.
  EXPECT_EQ(nas_.server().requests("PUT", "/api/v1/me").back().body,
            R"({"display_name":"Ana Lima","email":"ana@new.example"})");
  EXPECT_EQ(notices_, QStringList{QStringLiteral("Profile updated")});
}

TEST_F(ProfilePageTest, WhileThePhotoUploadsTheBadgeIsASpinnerThatCannotBeTapped) {
  signIn();
  // The upload includes a write of the profile to the card store. Holding that write keeps
  // avatarUploading true for as long as the checks need.
  cards_->holdWrites = true;
  const QString picture = dir_.filePath(QStringLiteral("me.png"));
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(QColor(30, 120, 200));
  ASSERT_TRUE(image.save(picture));
  int asked = 0;
  PickerRequests& pickers = graph_->files().pickerRequests();
  // Answers the picker request at once with the file, so no dialog is needed, and counts how often
  // a picture was asked for.
  QObject::connect(&pickers, &PickerRequests::imageRequested, &harness_.engine(), [&](int id) {
    ++asked;
    pickers.answerImage(id, picture);
  });
  loadProfile();
  tap(QStringLiteral("app-avatar-edit-badge"));
  ASSERT_TRUE(waitFor([this] { return state().avatarUploading; }));
  EXPECT_TRUE(prop(QStringLiteral("app-avatar-busy-badge"), "visible").toBool());
  EXPECT_FALSE(item(QStringLiteral("app-avatar-edit-badge"))->isVisible());
  QQuickItem* avatar = item(QStringLiteral("profile-avatar"));
  ASSERT_TRUE(avatar);
  // The edit badge is hidden now, so the click goes by position: 12 pixels in from the avatar's
  // right and bottom edges. The count must stay at 1, which means no second picker was requested.
  harness_.click(harness_.at(avatar, avatar->width() - 12, avatar->height() - 12));
  settle();
  EXPECT_EQ(asked, 1);
  test::pageShots(harness_, root_, QStringLiteral("profile-uploading"), [this] { settle(); });

  // The value is set before the coroutine resumes, since it reads the result as soon as it goes
  // on.
  cards_->write->set(true);
  cards_->write->resumeNow();
  ASSERT_TRUE(waitFor([this] { return !state().avatarUploading; }));
  // The chosen file was a PNG and the avatar now holds JPEG data, so the picture was encoded again
  // on its way.
  EXPECT_TRUE(prop(QStringLiteral("profile-avatar"), "imageBytes")
                  .toString()
                  .startsWith(QStringLiteral("data:image/jpeg;base64,")));
  EXPECT_TRUE(notices_.isEmpty());
}

TEST_F(ProfilePageTest, ThePasswordModalSaysTheChangeIsNotAvailableAndDeleteGoesToItsPage) {
  signIn();
  loadProfile();
  tap(QStringLiteral("profile-change-password"));
  // The button is looked up on each try and may be null, because it need not exist before the
  // modal opens.
  ASSERT_TRUE(waitFor([this] {
    QObject* confirm = harness_.findObject(QStringLiteral("profile-change-password-confirm"));
    return confirm && confirm->property("visible").toBool();
  }));
  // Half a virtual second lets the modal come to rest before the click position is worked out from
  // the button's geometry.
  test::runTaskVirtual(test::pause(*timers_, 500), *timers_);
  settle();
  auto* confirm = qobject_cast<QQuickItem*>(harness_.findObject(QStringLiteral("profile-change-password-confirm")));
  ASSERT_TRUE(confirm);
  harness_.click(harness_.at(confirm, confirm->width() / 2, confirm->height() / 2));
  ASSERT_TRUE(waitFor([this] { return !notices_.isEmpty(); }));
  EXPECT_EQ(notices_, QStringList{QStringLiteral("Password change is not available yet.")});

  tap(QStringLiteral("profile-delete-account"));
  // Fatal, because back() on an empty stack is undefined.
  ASSERT_FALSE(graph_->router().rootStack().isEmpty());
  EXPECT_EQ(graph_->router().rootStack().back().location, QStringLiteral("/settings/profile/delete-account"));
}

// --- the notifications card

QStringList eventTypes() {
  // The order counts: the row test expects the rows from top to bottom in this sequence. The names
  // also form the object names, so "report" gives settings-event-row-report.
  return {QStringLiteral("drive_alert"),   QStringLiteral("storage_warning"),   QStringLiteral("share_access"),
          QStringLiteral("sync_conflict"), QStringLiteral("trash.rescue_e2ee"), QStringLiteral("backup_result"),
          QStringLiteral("report"),        QStringLiteral("update_network")};
}

TEST_F(ProfilePageTest, TheCardListsTheEightRowsInOrderWithTheirNames) {
  signIn();
  loadCard();
  // Starts below zero so that a first row at y = 0 still counts as lower than the one before.
  qreal lastY = -1;
  for (const QString& type : eventTypes()) {
    QQuickItem* row = item(QStringLiteral("settings-event-row-") + type);
    ASSERT_TRUE(row) << type.toStdString();
    // Scene coordinates make rows comparable even if they have different parents.
    const qreal y = row->mapToScene(QPointF()).y();
    EXPECT_GT(y, lastY) << type.toStdString();
    lastY = y;
  }
  const QString email = QStringLiteral("settings-event-email-share_access");
  EXPECT_EQ(prop(email, "tooltip").toString(), QStringLiteral("Email for Share access"));
  EXPECT_EQ(prop(QStringLiteral("settings-event-push-report"), "tooltip").toString(),
            QStringLiteral("Push for Usage reports"));
  // The table's defaults for a NAS without rows: share access by e-mail only.
  EXPECT_TRUE(prop(email, "on").toBool());
  EXPECT_FALSE(prop(QStringLiteral("settings-event-push-share_access"), "on").toBool());
  // The security row is text only, below the last event row.
  QQuickItem* security = item(QStringLiteral("settings-security-alerts-always-on"));
  ASSERT_TRUE(security);
  EXPECT_GT(security->mapToScene(QPointF()).y(), lastY);
  EXPECT_TRUE(test::findItems(security, QStringLiteral("settings-event-email-report")).isEmpty());
}

TEST_F(ProfilePageTest, MasterEmailOffDisablesTheEmailSwitchesWhichKeepTheirValues) {
  {
    // The inner block releases the lock before sign-in, so the server can reach this state when
    // requests arrive.
    fk::SettingsNasState& st = fk::settingsState(nas_);
    std::lock_guard lock(st.mutex);
    // The "all" row is the master. One event has e-mail on and another has it off, so both values
    // can be seen to survive while the master is off.
    st.prefRows = nlohmann::ordered_json::array(
        {{{"event_type", "all"}, {"email_enabled", false}, {"push_enabled", true}},
         {{"event_type", "report"}, {"email_enabled", true}, {"push_enabled", true}},
         {{"event_type", "drive_alert"}, {"email_enabled", false}, {"push_enabled", true}}});
  }
  signIn();
  loadCard();
  EXPECT_FALSE(prop(QStringLiteral("settings-email-notif-switch"), "on").toBool());
  // Only the e-mail column is locked; the push switches stay usable because the master row has
  // push on.
  for (const QString& type : eventTypes()) {
    EXPECT_FALSE(prop(QStringLiteral("settings-event-email-") + type, "interactive").toBool()) << type.toStdString();
    EXPECT_TRUE(prop(QStringLiteral("settings-event-push-") + type, "interactive").toBool()) << type.toStdString();
  }
  EXPECT_TRUE(prop(QStringLiteral("settings-event-email-report"), "on").toBool());
  EXPECT_FALSE(prop(QStringLiteral("settings-event-email-drive_alert"), "on").toBool());
  test::pageShots(harness_, root_, QStringLiteral("notifications-master-email-off"), [this] { settle(); });
}

TEST_F(ProfilePageTest, ASwitchSendsOnlyItsOwnChangeAndARefusalFlipsItBack) {
  signIn();
  loadCard();
  toggle(QStringLiteral("settings-push-notif-switch"));
  ASSERT_TRUE(waitFor([this] { return !fk::settingsCalls(nas_, "PUT", "/api/v1/notifications/prefs").empty(); }));
  const auto master = fk::settingsCalls(nas_, "PUT", "/api/v1/notifications/prefs").back().body;
  // The body names one row and carries both of its flags: push with the new value, e-mail with the
  // value it already had.
  EXPECT_EQ(master["event_type"], "all");
  EXPECT_EQ(master["email_enabled"], true);
  EXPECT_EQ(master["push_enabled"], false);

  // Master push back on first, so the row's push switch can be used. The state turns
  // at once; the fault must wait until the NAS took that change, or it refuses it.
  toggle(QStringLiteral("settings-push-notif-switch"));
  ASSERT_TRUE(waitFor([this] {
    fk::SettingsNasState& st = fk::settingsState(nas_);
    // Locked anew for each probe, so the server can write the row between two of them.
    std::lock_guard lock(st.mutex);
    for (const auto& row : st.prefRows)
      if (row.value("event_type", "") == "all") return row.value("push_enabled", false);
    // As long as no "all" row is stored, the change has not arrived.
    return false;
  }));
  ASSERT_TRUE(state().notificationPrefs.pushEnabled);
  nas_.server().setFault(
      "PUT", "/api/v1/notifications/prefs",
      fk::Fault{.status = 409, .body = R"({"error_code":"CONFLICT","message":"Reports cannot be muted now"})"});
  const QString report = QStringLiteral("settings-event-push-report");
  // The switch starts on, so the tap asks for off, and finding it on afterwards means it was
  // turned back.
  ASSERT_TRUE(prop(report, "on").toBool());
  toggle(report);
  ASSERT_TRUE(waitFor([this] { return state().error == QStringLiteral("Reports cannot be muted now"); }));
  EXPECT_TRUE(prop(report, "on").toBool());
  // A click changes the inner control's own checked value, so it is checked too: "on" could be
  // right while the drawn switch still stood at off.
  EXPECT_TRUE(item(report + QStringLiteral("-control"))->property("checked").toBool());
}

}  // namespace
}  // namespace lk
