// The backups list, the album picker and the new-backup destination through
// LarkspenApp and the router's view (a router that lets "/backups" through), against
// the fake NAS's backup, file and drive routes and a photo library in memory, with
// screenshots.

#include "ui/backup_screens_page_fixture.h"

namespace lk {
namespace {

using namespace backup_page;

// go() is called without an extra, so the route has no draft to work on and the router ends on the
// list instead.
TEST_F(BackupScreensPageTest, WithoutADraftTheDestinationLandsOnTheList) {
  load();
  graph_->router().go(QStringLiteral("/backups/new/destination"));
  settle();
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/backups"));
  EXPECT_TRUE(waitShown(QStringLiteral("backups-screen")));
}

TEST_F(BackupScreensPageTest, DrivesFoldersAndTheBackWalkToClosing) {
  // Visible to Sam as well, which is what makes the confirm stage ask for the tick; a destination
  // with no names in visibleTo can start without it.
  destination("photos", "/Main/Photos", true, {"Sam"});
  QQuickItem* root =
      openAt(QStringLiteral("/backups/new/destination"), backupDraftExtra(draftOf({albumSource("a1", "Camera")})));
  ASSERT_TRUE(waitShown(QStringLiteral("destination-drive-d1")));
  // Every drive in order; a total of 0 is "0 B free", an unavailable one ignores taps.
  EXPECT_EQ(text(QStringLiteral("destination-drive-note-d1")), QStringLiteral("600 B free"));
  EXPECT_EQ(text(QStringLiteral("destination-drive-note-d2")), QStringLiteral("0 B free"));
  // d3 has 500 - 100 = 400 B free, but the missing connection takes the place of that figure.
  EXPECT_EQ(text(QStringLiteral("destination-drive-note-d3")), QStringLiteral("Not connected"));
  EXPECT_LT(item(QStringLiteral("destination-drive-d1"))->y(), item(QStringLiteral("destination-drive-d2"))->y());
  EXPECT_LT(item(QStringLiteral("destination-drive-d3"))->y(), item(QStringLiteral("destination-drive-d4"))->y());
  shots(root, QStringLiteral("backup-destination-drives"));
  tap(QStringLiteral("destination-drive-d3"));
  EXPECT_EQ(stage(), QStringLiteral("drive"));

  // The root: the private area first, writable folders only, no "Back up here".
  tap(QStringLiteral("destination-drive-d1"));
  ASSERT_TRUE(waitShown(QStringLiteral("destination-folder-photos")));
  settle();  // the column places the new cards at the next frame
  EXPECT_TRUE(shown(QStringLiteral("destination-private-area")));
  // locked sits at the same root, but its can_write is false, so it is left out of the list.
  EXPECT_FALSE(shown(QStringLiteral("destination-folder-locked")));
  EXPECT_FALSE(shown(QStringLiteral("destination-use-folder")));
  EXPECT_TRUE(shown(QStringLiteral("destination-new-folder")));
  EXPECT_LT(item(QStringLiteral("destination-private-area"))->y(),
            item(QStringLiteral("destination-folder-photos"))->y());
  shots(root, QStringLiteral("backup-destination-folders"));

  // One level down: no private area, "Back up here".
  tap(QStringLiteral("destination-folder-photos"));
  // year lies inside photos and not at the root, so its card proves that the walk went down a
  // level.
  ASSERT_TRUE(waitShown(QStringLiteral("destination-folder-year")));
  EXPECT_FALSE(shown(QStringLiteral("destination-private-area")));
  EXPECT_TRUE(shown(QStringLiteral("destination-use-folder")));

  // A shared folder: Start waits for "I understand".
  tap(QStringLiteral("destination-use-folder"));
  // Path, tick and Start depend on the folder's details, so they are checked only once hasInfo is
  // set.
  ASSERT_TRUE(waitView([](const QVariantMap& v) { return v.value("hasInfo").toBool(); }));
  settle();
  EXPECT_EQ(text(QStringLiteral("destination-path")), QStringLiteral("/Main/Photos"));
  EXPECT_FALSE(enabled(QStringLiteral("destination-start")));
  // Camera's 600 B just fit into d1's 600 B, so the missing tick alone holds Start back.
  tap(QStringLiteral("destination-ack"));
  EXPECT_TRUE(view().value("acknowledged").toBool());
  EXPECT_TRUE(enabled(QStringLiteral("destination-start")));
  shots(root, QStringLiteral("backup-destination-confirm-shared"));

  // Escape: back to the folder, the tick cleared; the same folder again needs it again.
  harness_.key(Qt::Key_Escape);
  settle();
  EXPECT_EQ(stage(), QStringLiteral("folder"));
  EXPECT_TRUE(shown(QStringLiteral("destination-folder-year")));
  tap(QStringLiteral("destination-use-folder"));
  ASSERT_TRUE(waitView([](const QVariantMap& v) { return v.value("hasInfo").toBool(); }));
  EXPECT_FALSE(view().value("acknowledged").toBool());
  EXPECT_FALSE(enabled(QStringLiteral("destination-start")));

  // The app bar's back, then the router's own back: one step each, then the screen goes.
  tap(QStringLiteral("destination-back"));
  EXPECT_EQ(stage(), QStringLiteral("folder"));
  // pop() returns false because the page takes the step itself: the route stays, and the stage
  // moves from inside photos up to the drive's root, which atRoot then confirms.
  EXPECT_TRUE(graph_->router().pop() == false);
  settle();
  EXPECT_EQ(stage(), QStringLiteral("folder"));
  EXPECT_TRUE(view().value("atRoot").toBool());
  tap(QStringLiteral("destination-back"));
  EXPECT_EQ(stage(), QStringLiteral("drive"));
  // Still the same route: the steps so far only changed the stage inside it. The next back finds
  // no inner step left and leaves for the list.
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/backups/new/destination"));
  tap(QStringLiteral("destination-back"));
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/backups"));
}

TEST_F(BackupScreensPageTest, TheNeedAgainstFreeSpaceAndTheOptions) {
  // Camera: 500 B of photos and 100 B of video; d1 has 600 B free, d4 one byte less.
  QQuickItem* root =
      openAt(QStringLiteral("/backups/new/destination"), backupDraftExtra(draftOf({albumSource("a1", "Camera")})));
  confirmPrivateArea();
  // 300 + 200 + 100 = 600 needed against 1000 - 400 = 600 free: an exact fit is enough, so there
  // is no shortfall line and Start is on.
  EXPECT_EQ(view().value("neededBytes").toDouble(), 600);
  EXPECT_TRUE(shown(QStringLiteral("destination-space")));
  EXPECT_FALSE(shown(QStringLiteral("destination-shortfall")));
  EXPECT_TRUE(enabled(QStringLiteral("destination-start")));
  // The videos and RAW options appear because the draft holds an album; a folder draft has
  // neither.
  EXPECT_TRUE(shown(QStringLiteral("backup-include-videos")));
  EXPECT_TRUE(shown(QStringLiteral("backup-include-raw")));
  shots(root, QStringLiteral("backup-destination-confirm-fits"));
  // Each label stands next to its own switch.
  for (const auto& [key, label] :
       {std::pair{"backup-wifi-only", "Only on Wi-Fi"}, std::pair{"backup-include-videos", "Include videos"},
        std::pair{"backup-include-raw", "Include RAW photos"}}) {
    const double gap = labelGap(QString::fromLatin1(key), QString::fromLatin1(label));
    // The lower bound also catches a switch or label that was not found, as labelGap() then gives
    // -1. The upper bound fails when a label drifts away from its switch.
    EXPECT_GE(gap, 0) << key;
    EXPECT_LE(gap, 16) << key;
  }
  tap(QStringLiteral("backup-include-videos"));
  // Without the 100 B video, 300 + 200 are left.
  EXPECT_EQ(view().value("neededBytes").toDouble(), 500);

  // Two steps: from confirm to the drive's root, then from the root to the drives. The draft's
  // options are kept on the way, which the d4 half relies on.
  tap(QStringLiteral("destination-back"));
  tap(QStringLiteral("destination-back"));
  ASSERT_EQ(stage(), QStringLiteral("drive"));
  confirmPrivateArea(QStringLiteral("destination-drive-d4"));
  // The option stays off across the stages; on again, one byte is missing.
  EXPECT_FALSE(view().value("includeVideos").toBool());
  // 500 B fit into d4's 1000 - 401 = 599 B.
  EXPECT_TRUE(enabled(QStringLiteral("destination-start")));
  tap(QStringLiteral("backup-include-videos"));
  // With the video back, 600 B stand against 599 B, so the space line gives way to the shortfall
  // and Start goes off.
  EXPECT_EQ(view().value("neededBytes").toDouble(), 600);
  EXPECT_TRUE(shown(QStringLiteral("destination-shortfall")));
  EXPECT_EQ(text(QStringLiteral("destination-shortfall")), QStringLiteral("Choose another drive or fewer sources"));
  EXPECT_FALSE(enabled(QStringLiteral("destination-start")));
  shots(root, QStringLiteral("backup-destination-confirm-short"));
}

TEST_F(BackupScreensPageTest, MeasuringAndAFailedMeasureHoldStart) {
  // Both sets are filled before the page opens, since it measures the draft's albums without being
  // asked. Trips plays no part in the first half, as that draft names only Camera.
  library_->held.insert(QStringLiteral("a1"));
  library_->failing.insert(QStringLiteral("a2"));
  // This leaves 100000 - 400 = 99600 B free on d1, so in this test space is not what keeps Start
  // off. The change comes before the page reads the drives, so they need no refresh.
  nas_.withState([](fk::NasState& s) { s.drives[0].totalBytes = 100000; });
  QQuickItem* root =
      openAt(QStringLiteral("/backups/new/destination"), backupDraftExtra(draftOf({albumSource("a1", "Camera")})));
  confirmPrivateArea();
  // Camera's count waits at the gate, so there is no total yet to set against the free space.
  EXPECT_TRUE(shown(QStringLiteral("destination-measuring")));
  EXPECT_FALSE(shown(QStringLiteral("destination-space")));
  EXPECT_FALSE(enabled(QStringLiteral("destination-start")));
  shots(root, QStringLiteral("backup-destination-confirm-measuring"));
  library_->gate->set();
  ASSERT_TRUE(waitShown(QStringLiteral("destination-space")));
  EXPECT_TRUE(enabled(QStringLiteral("destination-start")));

  // A failed measure: its banner in place of the space line until "Try again" works.
  graph_->router().go(QStringLiteral("/backups"));
  // Going to the list first closed the old page, so the new one begins with its own draft of two
  // albums.
  graph_->router().push(QStringLiteral("/backups/new/destination"),
                        backupDraftExtra(draftOf({albumSource("a1", "Camera"), albumSource("a2", "Trips")})));
  settle();
  confirmPrivateArea();
  // The key ends in the id of the source that failed. Camera can be measured, but one failed
  // source is enough to hold back the total and Start.
  ASSERT_TRUE(waitShown(QStringLiteral("destination-measure-failed-a2")));
  EXPECT_EQ(item(QStringLiteral("destination-measure-failed-a2"))->property("message").toString(),
            QStringLiteral("Could not measure Trips"));
  EXPECT_FALSE(shown(QStringLiteral("destination-space")));
  EXPECT_FALSE(shown(QStringLiteral("destination-measuring")));
  EXPECT_FALSE(enabled(QStringLiteral("destination-start")));
  // The failure has to be lifted before the tap, or the retry would run into the same error.
  library_->failing.clear();
  tap(QStringLiteral("destination-measure-retry"));
  ASSERT_TRUE(waitShown(QStringLiteral("destination-space")));
  // Camera's 600 B and the 50 B of Trips.
  EXPECT_EQ(view().value("neededBytes").toDouble(), 650);
  EXPECT_TRUE(enabled(QStringLiteral("destination-start")));
}

TEST_F(BackupScreensPageTest, AFolderDraftShowsWifiAloneAndAReadOnlyFolderNeverStarts) {
  // The folder entry itself is writable, so the folder is still listed and can be chosen; it is
  // these details, read for the confirm stage, that refuse writing.
  destination("photos", "/Main/Photos", false);
  // Unlike albumSource(), this source brings its count and size along: 3 files and 3000 B.
  BackupSource source{BackupSourceKind::folder, QStringLiteral("fake-folder"), QStringLiteral("Invoices"), 3, 3000};
  openAt(QStringLiteral("/backups/new/destination"), backupDraftExtra(draftOf({source})));
  nas_.withState([](fk::NasState& s) { s.drives[0].totalBytes = 100000; });
  // The open page may already have read the drives with d1 at 600 B free. The new total counts
  // only when they are loaded again.
  graph_->phoneBackup().phoneBackupDrives().invalidate({});
  ASSERT_TRUE(waitShown(QStringLiteral("destination-drive-d1")));
  ASSERT_TRUE(waitView([](const QVariantMap& v) { return v.value("drives").toList().size() == 4; }));
  tap(QStringLiteral("destination-drive-d1"));
  ASSERT_TRUE(waitShown(QStringLiteral("destination-folder-photos")));
  tap(QStringLiteral("destination-folder-photos"));
  ASSERT_TRUE(waitShown(QStringLiteral("destination-use-folder")));
  tap(QStringLiteral("destination-use-folder"));
  ASSERT_TRUE(waitView([](const QVariantMap& v) { return v.value("hasInfo").toBool(); }));
  settle();
  EXPECT_TRUE(shown(QStringLiteral("backup-wifi-only")));
  EXPECT_FALSE(shown(QStringLiteral("backup-include-videos")));
  EXPECT_FALSE(shown(QStringLiteral("backup-include-raw")));
  EXPECT_TRUE(shown(QStringLiteral("destination-read-only")));
  // 3000 B fit into 99600 B, so the read-only folder is what keeps Start off.
  EXPECT_TRUE(shown(QStringLiteral("destination-space")));
  EXPECT_FALSE(enabled(QStringLiteral("destination-start")));
}

TEST_F(BackupScreensPageTest, ANewRootFolderIsListedAndThePathStays) {
  QQuickItem* root =
      openAt(QStringLiteral("/backups/new/destination"), backupDraftExtra(draftOf({albumSource("a1", "Camera")})));
  ASSERT_TRUE(waitShown(QStringLiteral("destination-drive-d1")));
  tap(QStringLiteral("destination-drive-d1"));
  ASSERT_TRUE(waitShown(QStringLiteral("destination-new-folder")));
  tap(QStringLiteral("destination-new-folder"));
  QObject* field = nullptr;
  // The condition also stores what it finds, so field is set by the time the wait ends.
  ASSERT_TRUE(test::settleUntil([this] { settle(); },
                                [&] { return (field = harness_.findObject(QStringLiteral("new-folder-field"))); }));
  // The spaces are there to be trimmed: the entry is looked up further down as plain "Phone".
  field->setProperty("text", QStringLiteral("  Phone  "));
  // Extra rounds of events and frames let the dialog draw before the shots.
  for (int i = 0; i < 20; ++i) settle();
  test::pageShots(harness_, root, QStringLiteral("backup-destination-new-folder"), [this] { settle(); },
                  {QSize(1280, 800), QSize(480, 900)});
  auto* create = qobject_cast<QQuickItem*>(harness_.findObject(QStringLiteral("new-folder-create")));
  ASSERT_TRUE(create);
  harness_.click(harness_.at(create, create->width() / 2, create->height() / 2));
  // photos and the new folder make two. locked lies at this root as well, so a count of three
  // would mean that it had slipped into the list.
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [&] { return view().value("folders").toList().size() == 2; }));
  // The id comes from the fake NAS, so the entry is read back there to build the key of its card.
  const std::optional<fk::FakeEntry> made = fk::childNamed(nas_, "root-d1", "Phone");
  ASSERT_TRUE(made);
  EXPECT_TRUE(waitShown(QStringLiteral("destination-folder-") + QString::fromStdString(made->id)));
  // Making a folder does not open it: the page is still at the drive's root, where the private
  // area is offered.
  EXPECT_TRUE(view().value("atRoot").toBool());
  EXPECT_TRUE(shown(QStringLiteral("destination-private-area")));
}

TEST_F(BackupScreensPageTest, AFailedStartKeepsStartAndTheNextSendsOnePostPerSource) {
  // Writable and with no names in visibleTo, so Start needs no tick.
  destination("photos", "/Main/Photos");
  // Trips comes before Camera, against the order in which the library got them, so the posts can
  // show that the draft's order is kept.
  openAt(QStringLiteral("/backups/new/destination"),
         backupDraftExtra(draftOf({albumSource("a2", "Trips"), albumSource("a1", "Camera")})));
  // The two albums need 50 + 600 = 650 B, more than the 600 B free on d1, so the total is raised
  // and the drives are read again before one is chosen.
  nas_.withState([](fk::NasState& s) { s.drives[0].totalBytes = 100000; });
  graph_->phoneBackup().phoneBackupDrives().invalidate({});
  ASSERT_TRUE(waitView([](const QVariantMap& v) { return v.value("drives").toList().size() == 4; }));
  tap(QStringLiteral("destination-drive-d1"));
  ASSERT_TRUE(waitShown(QStringLiteral("destination-folder-photos")));
  tap(QStringLiteral("destination-folder-photos"));
  ASSERT_TRUE(waitShown(QStringLiteral("destination-use-folder")));
  tap(QStringLiteral("destination-use-folder"));
  // canStart turns true only when the folder's details and the album measures are in, so one wait
  // covers both.
  ASSERT_TRUE(waitView([](const QVariantMap& v) { return v.value("canStart").toBool(); }));
  settle();
  // Two options go off and videos stay on, so a mix-up between the three fields in the posts would
  // show.
  tap(QStringLiteral("backup-wifi-only"));
  tap(QStringLiteral("backup-include-raw"));

  fk::Fault refused;
  refused.status = 500;
  refused.body = R"({"error_code":"INTERNAL","message":"no"})";
  // A single refusal: the first attempt meets it, and the next press finds the route working
  // again.
  refused.times = 1;
  nas_.server().setFault("POST", "/api/v1/phone-backups", refused);
  // Start turns off at once; the failed answer may already be in by the next look.
  auto* model = qobject_cast<DestinationScreenModel*>(
      item(QStringLiteral("destination-screen"))->property("model").value<QObject*>());
  ASSERT_TRUE(model);
  // The connection lives as long as the model, which can be longer than this test body, so the
  // flag is shared with the lambda and not captured by reference.
  auto sawStarting = std::make_shared<bool>(false);
  QObject::connect(model, &DestinationScreenModel::viewChanged, model, [model, sawStarting] {
    if (model->view().value(QStringLiteral("starting")).toBool()) *sawStarting = true;
  });
  tap(QStringLiteral("destination-start"));
  EXPECT_TRUE(*sawStarting);
  // The device model's read runs on virtual time.
  const auto settleTimed = [this] {
    settle();
    timers_->advance(50);
  };
  // A failed start ends in a notice; the page stays on the confirm stage and can start again
  // without a new choice of folder.
  ASSERT_TRUE(test::settleUntil(settleTimed, [&] { return graph_->notices().showing(); }));
  EXPECT_EQ(graph_->notices().message(), QStringLiteral("Could not start the backup. Try again."));
  EXPECT_EQ(stage(), QStringLiteral("confirm"));
  ASSERT_TRUE(waitView([](const QVariantMap& v) { return v.value("canStart").toBool(); }));

  // The refused attempt is on record too, and without this it would be counted among the posts
  // below.
  nas_.server().clearRequests();
  tap(QStringLiteral("destination-start"));
  ASSERT_TRUE(
      test::settleUntil(settleTimed, [&] { return graph_->router().location() == QStringLiteral("/backups"); }));
  const std::vector<fk::HttpRequest> posts = creates();
  ASSERT_EQ(posts.size(), 2u);
  const char* order[] = {"a2", "a1"};
  for (size_t i = 0; i < posts.size(); ++i) {
    const json body = posts[i].json();
    EXPECT_EQ(body["source_id"], order[i]);
    EXPECT_EQ(body["drive_id"], "d1");
    EXPECT_EQ(body["destination_folder_id"], "photos");
    EXPECT_EQ(body["wifi_only"], false);
    EXPECT_EQ(body["include_videos"], true);
    EXPECT_EQ(body["include_raw"], false);
    // The model is not part of the draft: it is asked for over the host's channel and comes from
    // answerHost().
    EXPECT_EQ(body["phone_name"], "ThinkPad X1");
  }
  // Going there replaced the stack.
  EXPECT_EQ(graph_->router().rootStack().size(), 1);
  EXPECT_TRUE(waitShown(QStringLiteral("backup-row-pb-2")));
}

TEST_F(BackupScreensPageTest, TheListShowsEveryDeviceAndOpensReviewOrDetail) {
  {
    fk::PhoneBackupState& st = fk::phoneBackups(nas_);
    // The lock ends with this block, before the page asks for its list: the fake NAS answers from
    // the same state.
    std::lock_guard lock(st.mutex);
    fk::PhoneBackupJob other;
    other.record = fk::phoneBackupRecord("other", user_, "album");
    // Not the model that the host answers with, so this row stands for a backup made by another
    // device.
    other.record["phone_name"] = "Someone's tablet";
    other.record["source_name"] = "<b>Tablet camera</b>";
    // 23:30 at -05:00 is already 04:30 on 2 May in UTC. The row is expected to say 2026-05-01, the
    // day as written in the record.
    other.record["last_run_at"] = "2026-05-01T23:30:00-05:00";
    st.jobs.push_back(other);
    fk::PhoneBackupJob review;
    // The slash tests the id's way through the app: item names keep it as it is, while the
    // location must carry it as %2F, or it would split the id into two path segments.
    review.record = fk::phoneBackupRecord("needs/answer", user_, "folder");
    // This state gives the row its badge and sends a tap to the review page instead of the detail
    // page.
    review.record["state"] = "needs_answer";
    review.record["source_name"] = "Invoices";
    st.jobs.push_back(review);
  }
  QQuickItem* root = openAt(QStringLiteral("/backups"));
  ASSERT_TRUE(waitShown(QStringLiteral("backup-row-other")));
  QQuickItem* row = item(QStringLiteral("backup-row-other"));
  // The name reaches the row unchanged, tags included.
  EXPECT_EQ(row->property("title").toString(), QStringLiteral("<b>Tablet camera</b>"));
  EXPECT_EQ(row->property("statusLine").toString(), QStringLiteral("Up to date \u00b7 Last backup 2026-05-01"));
  EXPECT_TRUE(shown(QStringLiteral("backup-badge-needs/answer")));
  EXPECT_FALSE(shown(QStringLiteral("backup-badge-other")));
  EXPECT_TRUE(enabled(QStringLiteral("backups-back-up-photos")));
  EXPECT_TRUE(enabled(QStringLiteral("backups-back-up-folder")));
  shots(root, QStringLiteral("backup-list"));

  tap(QStringLiteral("backup-row-needs/answer"));
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/backups/needs%2Fanswer/review"));
  // Back to the list and settled, so that the next row is on screen when tap() looks for it.
  graph_->router().pop();
  settle();
  tap(QStringLiteral("backup-row-other"));
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/backups/other"));
  graph_->router().pop();
  settle();
  tap(QStringLiteral("backups-back-up-photos"));
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/backups/new/albums"));
}

TEST_F(BackupScreensPageTest, TheListsEmptyAndFailedStates) {
  QQuickItem* root = openAt(QStringLiteral("/backups"));
  // No job was seeded, so the fake NAS has no backups to list.
  ASSERT_TRUE(waitShown(QStringLiteral("backups-empty")));
  EXPECT_EQ(item(QStringLiteral("backups-empty"))->property("title").toString(), QStringLiteral("No backups yet"));
  EXPECT_TRUE(shown(QStringLiteral("backups-back-up-folder")));
  shots(root, QStringLiteral("backup-list-empty"));

  fk::Fault down;
  down.status = 503;
  down.body = R"({"error_code":"UNAVAILABLE","message":"down"})";
  nas_.server().setFault("GET", "/api/v1/phone-backups", down);
  // The empty list is already loaded; the fault shows only when this makes the page ask again.
  graph_->phoneBackup().phoneBackups().invalidate({});
  ASSERT_TRUE(waitShown(QStringLiteral("backups-error")));
  // The text is the app's own wording, not the "down" of the response body.
  EXPECT_EQ(item(QStringLiteral("backups-error"))->property("message").toString(),
            QStringLiteral("Check your connection and try again."));
  // A failed load must not look like having no backups.
  EXPECT_FALSE(shown(QStringLiteral("backups-empty")));
}

TEST_F(BackupScreensPageTest, NextWaitsForEveryMeasureAndKeepsTheAlbumOrder) {
  // 120 items of 1 MiB in all, 2 of them without a size.
  QList<qint64> sizes;
  qint64 left = 1'048'576;
  // 117 items of 8886 B take 1,039,662 B and the last one gets the 8,914 B that are left, so the
  // sum is exactly 1,048,576.
  for (int i = 0; i < 118; ++i) {
    const qint64 size = i == 117 ? left : 8886;
    sizes.append(size);
    left -= size;
  }
  // These two raise the count from 118 to 120 but add no bytes.
  sizes.append(0);
  sizes.append(0);
  library_->addAlbum(QStringLiteral("a3"), QStringLiteral("Everything"), sizes);
  // Trips waits at the gate, so one selected album can be measured while another is still open.
  library_->held.insert(QStringLiteral("a2"));
  QQuickItem* root = openAt(QStringLiteral("/backups/new/albums"));
  ASSERT_TRUE(waitShown(QStringLiteral("album-row-a3")));
  EXPECT_FALSE(enabled(QStringLiteral("album-picker-next")));

  // Everything first, then Trips (held): the draft follows the album list. A selection
  // updates the rows where they are: the row tapped next is the one shown before.
  const QPointer<QQuickItem> tripsRow = item(QStringLiteral("album-row-a2"));
  tap(QStringLiteral("album-row-a3"));
  // The QPointer turns null when its row is destroyed, so this fails if a selection rebuilds the
  // list. The next check makes sure that the name still leads to the same item.
  ASSERT_TRUE(tripsRow);
  EXPECT_EQ(item(QStringLiteral("album-row-a2")), tripsRow.data());
  tap(QStringLiteral("album-row-a2"));
  const auto subtitle = [this](const char* id) {
    QQuickItem* row = item(QStringLiteral("album-row-") + QString::fromLatin1(id));
    return row ? row->property("subtitle").toString() : QString();
  };
  ASSERT_TRUE(test::settleUntil(
      [this] { settle(); },
      [&] { return subtitle("a3") == QStringLiteral("120 items \u00b7 1.0 MB \u00b7 2 of unknown size"); }));
  EXPECT_EQ(subtitle("a2"), QStringLiteral("Measuring\u2026"));
  // Camera was not tapped, so its row says nothing about a measure.
  EXPECT_EQ(subtitle("a1"), QString());
  // Everything is measured, but one open count among the selected albums is enough to keep "Next"
  // off.
  EXPECT_FALSE(enabled(QStringLiteral("album-picker-next")));
  shots(root, QStringLiteral("backup-album-picker"));
  library_->gate->set();
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [&] { return enabled(QStringLiteral("album-picker-next")); }));

  tap(QStringLiteral("album-picker-next"));
  ASSERT_EQ(graph_->router().location(), QStringLiteral("/backups/new/destination"));
  // The draft travels as the route's extra, so it is read back from the current route.
  const std::optional<BackupDraft> draft = backupDraftFromExtra(graph_->router().current()->extra);
  ASSERT_TRUE(draft);
  ASSERT_EQ(draft->sources.size(), 2);
  // The taps went a3, then a2; the draft has them the other way round, as the list does.
  EXPECT_EQ(draft->sources[0].sourceId, QStringLiteral("a2"));
  EXPECT_EQ(draft->sources[0].sourcePlannedBytes, 50);
  EXPECT_EQ(draft->sources[1].sourceId, QStringLiteral("a3"));
  // The items of unknown size are counted here, while the planned bytes below hold only the sizes
  // that are known.
  EXPECT_EQ(draft->sources[1].sourceItemCount, 120);
  EXPECT_EQ(draft->sources[1].sourcePlannedBytes, 1'048'576);
  EXPECT_EQ(draft->sources[1].kind, BackupSourceKind::album);
  EXPECT_EQ(draft->settings, (PhoneBackupSettings{true, true, true}));
  // The drive is chosen only on the destination page, so the picker leaves it empty.
  EXPECT_FALSE(draft->driveId);

  // Back on the picker, clearing the selection turns "Next" off.
  graph_->router().pop();
  settle();
  // The selection outlived the visit to the destination, so one tap on each row takes it away
  // again.
  tap(QStringLiteral("album-row-a2"));
  tap(QStringLiteral("album-row-a3"));
  EXPECT_FALSE(enabled(QStringLiteral("album-picker-next")));
}

}  // namespace
}  // namespace lk
