// The backups list, the album picker and the new-backup destination through
// LarkspenApp and the router's view (a router that lets "/backups" through), against
// the fake NAS's backup, file and drive routes and a photo library in memory, with
// screenshots.

#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_graph.h"
#include "app/router/router.h"
#include "core/channels/method_channel.h"
#include "core/device/memory_photo_library.h"
#include "core/utils/pending.h"
#include "fakes/data_plane_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/phone_backup_routes.h"
#include "features/phone_backup/backup_draft_extra.h"
#include "features/phone_backup/backup_screens.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;
using nlohmann::json;

constexpr char kRouterBody[] = R"(
    RouterView {
        anchors.fill: parent
        router: LarkspenApp.router
    }
)";

// The memory library, with albums whose listing waits for a gate or fails.
class GatedPhotoLibrary final : public PhotoLibrary {
public:
  MemoryPhotoLibrary memory;
  QSet<QString> failing;
  std::shared_ptr<Pending<void>> gate = Pending<void>::create();
  QSet<QString> held;

  QCoro::Task<PhotoAccess> requestAccess() override { return memory.requestAccess(); }
  QCoro::Task<QList<PhotoAlbum>> albums(PhotoAlbumContent content) override { return memory.albums(content); }
  QCoro::Task<qint64> assetCount(QString albumId, PhotoAlbumContent content) override {
    if (failing.contains(albumId)) throw PhotoLibraryError(QStringLiteral("the library is busy"));
    if (held.contains(albumId)) {
      std::shared_ptr<Pending<void>> wait = gate;
      co_await *wait;
    }
    const qint64 count = co_await memory.assetCount(std::move(albumId), content);
    co_return count;
  }
  QCoro::Task<QList<PhotoAsset>> assetPage(QString albumId, PhotoAlbumContent content, int page,
                                           int pageSize) override {
    return memory.assetPage(std::move(albumId), content, page, pageSize);
  }
  QCoro::Task<std::optional<PhotoAsset>> asset(QString assetId) override { return memory.asset(std::move(assetId)); }
  QCoro::Task<std::shared_ptr<PhotoFile>> fullResolutionFile(QString assetId) override {
    return memory.fullResolutionFile(std::move(assetId));
  }
  QCoro::Task<std::shared_ptr<PhotoFile>> subtypeFile(QString assetId) override {
    return memory.subtypeFile(std::move(assetId));
  }
  QCoro::Task<bool> isLocallyAvailable(QString assetId) override {
    return memory.isLocallyAvailable(std::move(assetId));
  }
  QCoro::Task<qint64> recordedSize(QString assetId) override { return memory.recordedSize(std::move(assetId)); }
  QCoro::Task<std::optional<QByteArray>> thumbnail(QString assetId, QSize size, ThumbnailFormat format) override {
    return memory.thumbnail(std::move(assetId), size, format);
  }

  // An album of images (and videos) of these recorded sizes; 0 has no size.
  void addAlbum(const QString& id, const QString& name, const QList<qint64>& images, const QList<qint64>& videos = {}) {
    QStringList ids;
    int n = 0;
    auto add = [&](qint64 size, PhotoAssetType type, const QString& extension) {
      MemoryPhotoLibrary::Entry entry;
      entry.asset.id = id + QStringLiteral("-") + QString::number(++n);
      entry.asset.type = type;
      entry.asset.modifiedSeconds = 1'700'000'000 + n;
      entry.asset.title = entry.asset.id + extension;
      entry.recordedSize = size;
      memory.addAsset(entry);
      ids.append(entry.asset.id);
    };
    for (qint64 size : images) add(size, PhotoAssetType::image, QStringLiteral(".JPG"));
    for (qint64 size : videos) add(size, PhotoAssetType::video, QStringLiteral(".MOV"));
    memory.addAlbum(PhotoAlbum{id, name}, ids);
  }
};

QCoro::Task<ChannelResult> answerHost(QString method) {
  if (method == QLatin1String("deviceModel")) co_return ChannelResult::success(QStringLiteral("ThinkPad X1"));
  co_return ChannelResult::notImplemented();
}

fk::NasDrive drive(const std::string& id, const std::string& label, uint64_t total, uint64_t used,
                   bool available = true) {
  fk::NasDrive d;
  d.id = id;
  d.name = label;
  d.label = label;
  d.mountPath = "/mnt/" + id;
  d.totalBytes = total;
  d.usedBytes = used;
  d.isAvailable = available;
  return d;
}

BackupSource albumSource(const char* id, const char* name) {
  return BackupSource{BackupSourceKind::album, QString::fromLatin1(id), QString::fromLatin1(name), 0, 0};
}

BackupDraft draftOf(QList<BackupSource> sources) {
  BackupDraft draft;
  draft.sources = std::move(sources);
  draft.settings = PhoneBackupSettings{true, true, true};
  return draft;
}

class BackupScreensPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    test::keepLarkspenModule();
    // The application's style, so that the stock switches take the kit's look in the
    // screenshots; once per process, before any engine loads the controls.
    static const bool styled = [] {
      QQuickStyle::setStyle(QStringLiteral("Larkspen.Style"));
      return true;
    }();
    Q_UNUSED(styled);
  }

  BackupScreensPageTest() {
    fk::installDataPlaneRoutes(nas_);
    fk::installFileApiRoutes(nas_);
    fk::installPhoneBackupRoutes(nas_);
    nas_.withState([](fk::NasState& s) {
      s.drives = {drive("d1", "Main", 1000, 400), drive("d2", "Empty", 0, 0), drive("d3", "Travel", 500, 100, false),
                  drive("d4", "Spare", 1000, 401)};
    });
    for (const char* d : {"d1", "d2", "d3", "d4"}) fk::addDriveRoot(nas_, d, std::string("root-") + d);
    folder("photos", "Photos", "root-d1", "d1");
    folder("locked", "Locked", "root-d1", "d1", false);
    folder("year", "2026", "photos", "d1");
    library_->addAlbum(QStringLiteral("a1"), QStringLiteral("Camera"), {300, 200}, {100});
    library_->addAlbum(QStringLiteral("a2"), QStringLiteral("Trips"), {50});
    host_.setMethodCallHandler([](const QString& method, const QVariant&) { return answerHost(method); });
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    overrides.photoLibrary = library_;
    overrides.backupRoutesOpen = true;
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    user_ = test::signInOwner(*graph_, nas_, *timers_);
    test::activateOnLan(*graph_, nas_, *timers_);
    test::markSignedIn(*graph_);
  }
  ~BackupScreensPageTest() override {
    library_->gate->set();
    test::drainEvents();
  }

  void folder(const std::string& id, const std::string& name, const std::string& parent, const std::string& driveId,
              bool writable = true) {
    fk::FakeEntry entry;
    entry.id = id;
    entry.name = name;
    entry.parentId = parent;
    entry.isDir = true;
    entry.driveId = driveId;
    if (!writable) entry.capabilities = {{"can_read", true}, {"can_write", false}};
    fk::putEntry(nas_, entry);
  }
  void destination(const std::string& id, const std::string& path, bool canWrite = true,
                   std::vector<std::string> visibleTo = {}) {
    fk::PhoneBackupState& st = fk::phoneBackups(nas_);
    std::lock_guard lock(st.mutex);
    st.folders[id] = fk::DestinationFolderInfo{path, canWrite, std::move(visibleTo), false};
  }

  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  QQuickItem* load() {
    auto* root = qobject_cast<QQuickItem*>(harness_.loadKit(test::pageWithNotices("", kRouterBody), 1280, 800));
    EXPECT_TRUE(root) << harness_.lastError().toStdString();
    settle();
    return root;
  }
  QQuickItem* openAt(const QString& location, const QVariant& extra = {}) {
    QQuickItem* root = load();
    graph_->router().go(QStringLiteral("/backups"));
    if (location != QStringLiteral("/backups")) graph_->router().push(location, extra);
    settle();
    return root;
  }
  QQuickItem* item(const QString& name) const { return test::visibleItemNamed(harness_.window(), name); }
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    if (!found || !found->isVisible()) return false;
    for (QQuickItem* up = found; up; up = up->parentItem())
      if (!up->isVisible()) return false;
    return true;
  }
  bool waitShown(const QString& name, bool wanted = true) {
    return test::settleUntil([this] { settle(); }, [&] { return shown(name) == wanted; });
  }
  QString text(const QString& name) const {
    QQuickItem* found = item(name);
    return found ? found->property("text").toString() : QStringLiteral("<none>");
  }
  bool enabled(const QString& name) const {
    QQuickItem* found = item(name);
    return found && found->isEnabled();
  }
  void tap(const QString& name) {
    QQuickItem* target = item(name);
    ASSERT_TRUE(target && shown(name)) << name.toStdString();
    harness_.click(harness_.at(target, target->width() / 2, target->height() / 2));
    settle();
  }
  // How far past a switch's track its label's text begins (negative: none found).
  double labelGap(const QString& switchKey, const QString& label) const {
    QQuickItem* control = item(switchKey);
    auto* track = control ? control->findChild<QQuickItem*>(QStringLiteral("switchTrack")) : nullptr;
    if (!track) return -1;
    const double trackRight = track->mapToScene(QPointF(track->width(), 0)).x();
    std::vector<QQuickItem*> todo{harness_.window()->contentItem()};
    while (!todo.empty()) {
      QQuickItem* at = todo.back();
      todo.pop_back();
      if (!at->isVisible()) continue;
      if (at->inherits("QQuickText") && at->property("text").toString() == label)
        return at->mapToScene(QPointF(at->property("leftPadding").toDouble(), 0)).x() - trackRight;
      for (QQuickItem* child : at->childItems()) todo.push_back(child);
    }
    return -1;
  }
  QVariantMap view() const {
    QQuickItem* page = item(QStringLiteral("destination-screen"));
    QObject* model = page ? page->property("model").value<QObject*>() : nullptr;
    return model ? model->property("view").toMap() : QVariantMap();
  }
  QString stage() const { return view().value(QStringLiteral("stage")).toString(); }
  // Until the values the page watches have loaded (virtual time for their retries).
  bool waitView(const std::function<bool(const QVariantMap&)>& condition) {
    return test::settleUntil(
        [this] {
          settle();
          timers_->advance(50);
        },
        [&] { return condition(view()); });
  }
  // The styled switches' thumbs slide on real time: a shot waits until they stand still.
  void settleSwitches() {
    test::waitUntil(
        [&] {
          settle();
          for (const char* key : {"backup-wifi-only", "backup-include-videos", "backup-include-raw"}) {
            QQuickItem* control = item(QString::fromLatin1(key));
            auto* thumb = control ? control->findChild<QQuickItem*>(QStringLiteral("switchThumb")) : nullptr;
            if (!thumb || !thumb->parentItem()) continue;
            const qreal end =
                control->property("checked").toBool() ? thumb->parentItem()->width() - thumb->width() - 4 : 4;
            if (qAbs(thumb->x() - end) > 0.5) return false;
          }
          return true;
        },
        3000);
  }
  void shots(QQuickItem* root, const QString& name) {
    test::pageShots(harness_, root, name,
                    [this] {
                      settle();
                      settleSwitches();
                    },
                    {QSize(1280, 800), QSize(480, 900)});
  }
  // Drive d1, then the private area: the confirm stage of "/d1/Phone Backups".
  void confirmPrivateArea(const QString& driveKey = QStringLiteral("destination-drive-d1")) {
    ASSERT_TRUE(waitShown(driveKey));
    tap(driveKey);
    ASSERT_TRUE(waitShown(QStringLiteral("destination-private-area")));
    tap(QStringLiteral("destination-private-area"));
    ASSERT_TRUE(waitView([](const QVariantMap& v) { return v.value("hasInfo").toBool(); }));
    settle();
  }
  std::vector<fk::HttpRequest> creates() { return nas_.server().requests("POST", "/api/v1/phone-backups"); }

  test::KitHarness harness_;
  QTemporaryDir dir_;
  ChannelMessenger messenger_;
  // The host's side of the desktop channel: the computer's model the new backups carry.
  MethodChannel host_{QStringLiteral("io.larkspen/desktop_open"), ChannelMessenger::host, &messenger_};
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  std::shared_ptr<GatedPhotoLibrary> library_ = std::make_shared<GatedPhotoLibrary>();
  fk::FakeNas nas_;
  AppGraph* graph_ = nullptr;
  std::string user_;
};

TEST_F(BackupScreensPageTest, WithoutADraftTheDestinationLandsOnTheList) {
  load();
  graph_->router().go(QStringLiteral("/backups/new/destination"));
  settle();
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/backups"));
  EXPECT_TRUE(waitShown(QStringLiteral("backups-screen")));
}

TEST_F(BackupScreensPageTest, DrivesFoldersAndTheBackWalkToClosing) {
  destination("photos", "/Main/Photos", true, {"Sam"});
  QQuickItem* root =
      openAt(QStringLiteral("/backups/new/destination"), backupDraftExtra(draftOf({albumSource("a1", "Camera")})));
  ASSERT_TRUE(waitShown(QStringLiteral("destination-drive-d1")));
  // Every drive in order; a total of 0 is "0 B free", an unavailable one ignores taps.
  EXPECT_EQ(text(QStringLiteral("destination-drive-note-d1")), QStringLiteral("600 B free"));
  EXPECT_EQ(text(QStringLiteral("destination-drive-note-d2")), QStringLiteral("0 B free"));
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
  EXPECT_FALSE(shown(QStringLiteral("destination-folder-locked")));
  EXPECT_FALSE(shown(QStringLiteral("destination-use-folder")));
  EXPECT_TRUE(shown(QStringLiteral("destination-new-folder")));
  EXPECT_LT(item(QStringLiteral("destination-private-area"))->y(),
            item(QStringLiteral("destination-folder-photos"))->y());
  shots(root, QStringLiteral("backup-destination-folders"));

  // One level down: no private area, "Back up here".
  tap(QStringLiteral("destination-folder-photos"));
  ASSERT_TRUE(waitShown(QStringLiteral("destination-folder-year")));
  EXPECT_FALSE(shown(QStringLiteral("destination-private-area")));
  EXPECT_TRUE(shown(QStringLiteral("destination-use-folder")));

  // A shared folder: Start waits for "I understand".
  tap(QStringLiteral("destination-use-folder"));
  ASSERT_TRUE(waitView([](const QVariantMap& v) { return v.value("hasInfo").toBool(); }));
  settle();
  EXPECT_EQ(text(QStringLiteral("destination-path")), QStringLiteral("/Main/Photos"));
  EXPECT_FALSE(enabled(QStringLiteral("destination-start")));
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
  EXPECT_TRUE(graph_->router().pop() == false);
  settle();
  EXPECT_EQ(stage(), QStringLiteral("folder"));
  EXPECT_TRUE(view().value("atRoot").toBool());
  tap(QStringLiteral("destination-back"));
  EXPECT_EQ(stage(), QStringLiteral("drive"));
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/backups/new/destination"));
  tap(QStringLiteral("destination-back"));
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/backups"));
}

TEST_F(BackupScreensPageTest, TheNeedAgainstFreeSpaceAndTheOptions) {
  // Camera: 500 B of photos and 100 B of video; d1 has 600 B free, d4 one byte less.
  QQuickItem* root =
      openAt(QStringLiteral("/backups/new/destination"), backupDraftExtra(draftOf({albumSource("a1", "Camera")})));
  confirmPrivateArea();
  EXPECT_EQ(view().value("neededBytes").toDouble(), 600);
  EXPECT_TRUE(shown(QStringLiteral("destination-space")));
  EXPECT_FALSE(shown(QStringLiteral("destination-shortfall")));
  EXPECT_TRUE(enabled(QStringLiteral("destination-start")));
  EXPECT_TRUE(shown(QStringLiteral("backup-include-videos")));
  EXPECT_TRUE(shown(QStringLiteral("backup-include-raw")));
  shots(root, QStringLiteral("backup-destination-confirm-fits"));
  // Each label stands next to its own switch.
  for (const auto& [key, label] :
       {std::pair{"backup-wifi-only", "Only on Wi-Fi"}, std::pair{"backup-include-videos", "Include videos"},
        std::pair{"backup-include-raw", "Include RAW photos"}}) {
    const double gap = labelGap(QString::fromLatin1(key), QString::fromLatin1(label));
    EXPECT_GE(gap, 0) << key;
    EXPECT_LE(gap, 16) << key;
  }
  tap(QStringLiteral("backup-include-videos"));
  EXPECT_EQ(view().value("neededBytes").toDouble(), 500);

  tap(QStringLiteral("destination-back"));
  tap(QStringLiteral("destination-back"));
  ASSERT_EQ(stage(), QStringLiteral("drive"));
  confirmPrivateArea(QStringLiteral("destination-drive-d4"));
  // The option stays off across the stages; on again, one byte is missing.
  EXPECT_FALSE(view().value("includeVideos").toBool());
  EXPECT_TRUE(enabled(QStringLiteral("destination-start")));
  tap(QStringLiteral("backup-include-videos"));
  EXPECT_EQ(view().value("neededBytes").toDouble(), 600);
  EXPECT_TRUE(shown(QStringLiteral("destination-shortfall")));
  EXPECT_EQ(text(QStringLiteral("destination-shortfall")), QStringLiteral("Choose another drive or fewer sources"));
  EXPECT_FALSE(enabled(QStringLiteral("destination-start")));
  shots(root, QStringLiteral("backup-destination-confirm-short"));
}

TEST_F(BackupScreensPageTest, MeasuringAndAFailedMeasureHoldStart) {
  library_->held.insert(QStringLiteral("a1"));
  library_->failing.insert(QStringLiteral("a2"));
  nas_.withState([](fk::NasState& s) { s.drives[0].totalBytes = 100000; });
  QQuickItem* root =
      openAt(QStringLiteral("/backups/new/destination"), backupDraftExtra(draftOf({albumSource("a1", "Camera")})));
  confirmPrivateArea();
  EXPECT_TRUE(shown(QStringLiteral("destination-measuring")));
  EXPECT_FALSE(shown(QStringLiteral("destination-space")));
  EXPECT_FALSE(enabled(QStringLiteral("destination-start")));
  shots(root, QStringLiteral("backup-destination-confirm-measuring"));
  library_->gate->set();
  ASSERT_TRUE(waitShown(QStringLiteral("destination-space")));
  EXPECT_TRUE(enabled(QStringLiteral("destination-start")));

  // A failed measure: its banner in place of the space line until "Try again" works.
  graph_->router().go(QStringLiteral("/backups"));
  graph_->router().push(QStringLiteral("/backups/new/destination"),
                        backupDraftExtra(draftOf({albumSource("a1", "Camera"), albumSource("a2", "Trips")})));
  settle();
  confirmPrivateArea();
  ASSERT_TRUE(waitShown(QStringLiteral("destination-measure-failed-a2")));
  EXPECT_EQ(item(QStringLiteral("destination-measure-failed-a2"))->property("message").toString(),
            QStringLiteral("Could not measure Trips"));
  EXPECT_FALSE(shown(QStringLiteral("destination-space")));
  EXPECT_FALSE(shown(QStringLiteral("destination-measuring")));
  EXPECT_FALSE(enabled(QStringLiteral("destination-start")));
  library_->failing.clear();
  tap(QStringLiteral("destination-measure-retry"));
  ASSERT_TRUE(waitShown(QStringLiteral("destination-space")));
  EXPECT_EQ(view().value("neededBytes").toDouble(), 650);
  EXPECT_TRUE(enabled(QStringLiteral("destination-start")));
}

TEST_F(BackupScreensPageTest, AFolderDraftShowsWifiAloneAndAReadOnlyFolderNeverStarts) {
  destination("photos", "/Main/Photos", false);
  BackupSource source{BackupSourceKind::folder, QStringLiteral("fake-folder"), QStringLiteral("Invoices"), 3, 3000};
  openAt(QStringLiteral("/backups/new/destination"), backupDraftExtra(draftOf({source})));
  nas_.withState([](fk::NasState& s) { s.drives[0].totalBytes = 100000; });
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
  ASSERT_TRUE(test::settleUntil([this] { settle(); },
                                [&] { return (field = harness_.findObject(QStringLiteral("new-folder-field"))); }));
  field->setProperty("text", QStringLiteral("  Phone  "));
  for (int i = 0; i < 20; ++i) settle();
  test::pageShots(harness_, root, QStringLiteral("backup-destination-new-folder"), [this] { settle(); },
                  {QSize(1280, 800), QSize(480, 900)});
  auto* create = qobject_cast<QQuickItem*>(harness_.findObject(QStringLiteral("new-folder-create")));
  ASSERT_TRUE(create);
  harness_.click(harness_.at(create, create->width() / 2, create->height() / 2));
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [&] { return view().value("folders").toList().size() == 2; }));
  const std::optional<fk::FakeEntry> made = fk::childNamed(nas_, "root-d1", "Phone");
  ASSERT_TRUE(made);
  EXPECT_TRUE(waitShown(QStringLiteral("destination-folder-") + QString::fromStdString(made->id)));
  EXPECT_TRUE(view().value("atRoot").toBool());
  EXPECT_TRUE(shown(QStringLiteral("destination-private-area")));
}

TEST_F(BackupScreensPageTest, AFailedStartKeepsStartAndTheNextSendsOnePostPerSource) {
  destination("photos", "/Main/Photos");
  openAt(QStringLiteral("/backups/new/destination"),
         backupDraftExtra(draftOf({albumSource("a2", "Trips"), albumSource("a1", "Camera")})));
  nas_.withState([](fk::NasState& s) { s.drives[0].totalBytes = 100000; });
  graph_->phoneBackup().phoneBackupDrives().invalidate({});
  ASSERT_TRUE(waitView([](const QVariantMap& v) { return v.value("drives").toList().size() == 4; }));
  tap(QStringLiteral("destination-drive-d1"));
  ASSERT_TRUE(waitShown(QStringLiteral("destination-folder-photos")));
  tap(QStringLiteral("destination-folder-photos"));
  ASSERT_TRUE(waitShown(QStringLiteral("destination-use-folder")));
  tap(QStringLiteral("destination-use-folder"));
  ASSERT_TRUE(waitView([](const QVariantMap& v) { return v.value("canStart").toBool(); }));
  settle();
  tap(QStringLiteral("backup-wifi-only"));
  tap(QStringLiteral("backup-include-raw"));

  fk::Fault refused;
  refused.status = 500;
  refused.body = R"({"error_code":"INTERNAL","message":"no"})";
  refused.times = 1;
  nas_.server().setFault("POST", "/api/v1/phone-backups", refused);
  // Start turns off at once; the failed answer may already be in by the next look.
  auto* model = qobject_cast<DestinationScreenModel*>(
      item(QStringLiteral("destination-screen"))->property("model").value<QObject*>());
  ASSERT_TRUE(model);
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
  ASSERT_TRUE(test::settleUntil(settleTimed, [&] { return graph_->notices().showing(); }));
  EXPECT_EQ(graph_->notices().message(), QStringLiteral("Could not start the backup. Try again."));
  EXPECT_EQ(stage(), QStringLiteral("confirm"));
  ASSERT_TRUE(waitView([](const QVariantMap& v) { return v.value("canStart").toBool(); }));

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
    EXPECT_EQ(body["phone_name"], "ThinkPad X1");
  }
  // Going there replaced the stack.
  EXPECT_EQ(graph_->router().rootStack().size(), 1);
  EXPECT_TRUE(waitShown(QStringLiteral("backup-row-pb-2")));
}

TEST_F(BackupScreensPageTest, TheListShowsEveryDeviceAndOpensReviewOrDetail) {
  {
    fk::PhoneBackupState& st = fk::phoneBackups(nas_);
    std::lock_guard lock(st.mutex);
    fk::PhoneBackupJob other;
    other.record = fk::phoneBackupRecord("other", user_, "album");
    other.record["phone_name"] = "Someone's tablet";
    other.record["source_name"] = "<b>Tablet camera</b>";
    other.record["last_run_at"] = "2026-05-01T23:30:00-05:00";
    st.jobs.push_back(other);
    fk::PhoneBackupJob review;
    review.record = fk::phoneBackupRecord("needs/answer", user_, "folder");
    review.record["state"] = "needs_answer";
    review.record["source_name"] = "Invoices";
    st.jobs.push_back(review);
  }
  QQuickItem* root = openAt(QStringLiteral("/backups"));
  ASSERT_TRUE(waitShown(QStringLiteral("backup-row-other")));
  QQuickItem* row = item(QStringLiteral("backup-row-other"));
  EXPECT_EQ(row->property("title").toString(), QStringLiteral("<b>Tablet camera</b>"));
  EXPECT_EQ(row->property("statusLine").toString(), QStringLiteral("Up to date \u00b7 Last backup 2026-05-01"));
  EXPECT_TRUE(shown(QStringLiteral("backup-badge-needs/answer")));
  EXPECT_FALSE(shown(QStringLiteral("backup-badge-other")));
  EXPECT_TRUE(enabled(QStringLiteral("backups-back-up-photos")));
  EXPECT_TRUE(enabled(QStringLiteral("backups-back-up-folder")));
  shots(root, QStringLiteral("backup-list"));

  tap(QStringLiteral("backup-row-needs/answer"));
  EXPECT_EQ(graph_->router().location(), QStringLiteral("/backups/needs%2Fanswer/review"));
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
  ASSERT_TRUE(waitShown(QStringLiteral("backups-empty")));
  EXPECT_EQ(item(QStringLiteral("backups-empty"))->property("title").toString(), QStringLiteral("No backups yet"));
  EXPECT_TRUE(shown(QStringLiteral("backups-back-up-folder")));
  shots(root, QStringLiteral("backup-list-empty"));

  fk::Fault down;
  down.status = 503;
  down.body = R"({"error_code":"UNAVAILABLE","message":"down"})";
  nas_.server().setFault("GET", "/api/v1/phone-backups", down);
  graph_->phoneBackup().phoneBackups().invalidate({});
  ASSERT_TRUE(waitShown(QStringLiteral("backups-error")));
  EXPECT_EQ(item(QStringLiteral("backups-error"))->property("message").toString(),
            QStringLiteral("Check your connection and try again."));
  EXPECT_FALSE(shown(QStringLiteral("backups-empty")));
}

TEST_F(BackupScreensPageTest, NextWaitsForEveryMeasureAndKeepsTheAlbumOrder) {
  // 120 items of 1 MiB in all, 2 of them without a size.
  QList<qint64> sizes;
  qint64 left = 1'048'576;
  for (int i = 0; i < 118; ++i) {
    const qint64 size = i == 117 ? left : 8886;
    sizes.append(size);
    left -= size;
  }
  sizes.append(0);
  sizes.append(0);
  library_->addAlbum(QStringLiteral("a3"), QStringLiteral("Everything"), sizes);
  library_->held.insert(QStringLiteral("a2"));
  QQuickItem* root = openAt(QStringLiteral("/backups/new/albums"));
  ASSERT_TRUE(waitShown(QStringLiteral("album-row-a3")));
  EXPECT_FALSE(enabled(QStringLiteral("album-picker-next")));

  // Everything first, then Trips (held): the draft follows the album list. A selection
  // updates the rows where they are: the row tapped next is the one shown before.
  const QPointer<QQuickItem> tripsRow = item(QStringLiteral("album-row-a2"));
  tap(QStringLiteral("album-row-a3"));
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
  EXPECT_EQ(subtitle("a1"), QString());
  EXPECT_FALSE(enabled(QStringLiteral("album-picker-next")));
  shots(root, QStringLiteral("backup-album-picker"));
  library_->gate->set();
  ASSERT_TRUE(test::settleUntil([this] { settle(); }, [&] { return enabled(QStringLiteral("album-picker-next")); }));

  tap(QStringLiteral("album-picker-next"));
  ASSERT_EQ(graph_->router().location(), QStringLiteral("/backups/new/destination"));
  const std::optional<BackupDraft> draft = backupDraftFromExtra(graph_->router().current()->extra);
  ASSERT_TRUE(draft);
  ASSERT_EQ(draft->sources.size(), 2);
  EXPECT_EQ(draft->sources[0].sourceId, QStringLiteral("a2"));
  EXPECT_EQ(draft->sources[0].sourcePlannedBytes, 50);
  EXPECT_EQ(draft->sources[1].sourceId, QStringLiteral("a3"));
  EXPECT_EQ(draft->sources[1].sourceItemCount, 120);
  EXPECT_EQ(draft->sources[1].sourcePlannedBytes, 1'048'576);
  EXPECT_EQ(draft->sources[1].kind, BackupSourceKind::album);
  EXPECT_EQ(draft->settings, (PhoneBackupSettings{true, true, true}));
  EXPECT_FALSE(draft->driveId);

  // Back on the picker, clearing the selection turns "Next" off.
  graph_->router().pop();
  settle();
  tap(QStringLiteral("album-row-a2"));
  tap(QStringLiteral("album-row-a3"));
  EXPECT_FALSE(enabled(QStringLiteral("album-picker-next")));
}

}  // namespace
}  // namespace lk
