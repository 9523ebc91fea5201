/*
 * Builds a signed-in app graph on a fake NAS, shows its router in a test window and gives page
 * tests helpers to navigate, tap, wait and look. The constructor seeds drives, folders and albums,
 * and the fixture keeps shared pointers to the photo library and folder picker it hands to the
 * graph, so a test can make them wait or fail later. A test opens a route with openAt(), which
 * loads the window first, acts with tap() and reads back through shown(), text() or view(). Those
 * readers do not wait, so late results need waitShown() or waitView() first.
 */
#pragma once

// The backup screens' page fixture: the router's view (a router that lets "/backups"
// through) over a graph signed in to a fake NAS with the backup, file and drive
// routes, a photo library in memory and the host's channel.

#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <deque>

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
#include "features/phone_backup/phone_folder_source.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit_test_support.h"

namespace lk::backup_page {

namespace fk = fakes;
using nlohmann::json;

// The view follows LarkspenApp's router, which the tests drive from C++ through graph_->router().
inline constexpr char kRouterBody[] = R"(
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
  // One gate serves every held album, so setting it lets all the waiting counts go on together.
  std::shared_ptr<Pending<void>> gate = Pending<void>::create();
  QSet<QString> held;

  QCoro::Task<PhotoAccess> requestAccess() override { return memory.requestAccess(); }
  QCoro::Task<QList<PhotoAlbum>> albums(PhotoAlbumContent content) override { return memory.albums(content); }
  // Only the count is steered; the other calls pass straight to the memory library. An album in
  // both sets fails, because failing is looked at before held. As this is a coroutine, the error
  // reaches whoever awaits the task. The id is taken by value, so it stays alive during the wait.
  QCoro::Task<qint64> assetCount(QString albumId, PhotoAlbumContent content) override {
    if (failing.contains(albumId)) throw PhotoLibraryError(QStringLiteral("the library is busy"));
    if (held.contains(albumId)) {
      // The local copy keeps the gate alive until this wait ends, even if a test puts a new one in
      // the member meanwhile.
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
    // One counter runs through both loops, so ids do not clash inside an album: a1 with images of
    // 300 and 200 and a video of 100 gets the titles a1-1.JPG, a1-2.JPG and a1-3.MOV, each
    // modified a second after the one before.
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
    // The album comes last, when the assets its id list names are already in the library.
    memory.addAlbum(PhotoAlbum{id, name}, ids);
  }
};

// The sample folder unless a test queued other answers: a pick, a cancel (none), a
// refusal of the platform or any other failure, one per pick.
class ScriptedFolderSource final : public PhoneFolderSource {
public:
  enum class Answer { sample, cancel, notAllowed, failure };
  std::deque<Answer> script;
  FakePhoneFolderSource sample;

  QCoro::Task<std::optional<PhoneFolderPick>> pick() override {
    const Answer answer = script.empty() ? Answer::sample : script.front();
    // The answer is taken off before it is acted on, so a refusal or failure uses up its place
    // too: with the script {cancel, failure}, the third pick gives the sample.
    if (!script.empty()) script.pop_front();
    if (answer == Answer::notAllowed) throw FolderAccessNotAllowed();
    if (answer == Answer::failure) throw FolderSourcePlatformError("the picker went away");
    if (answer == Answer::cancel) co_return std::nullopt;
    auto picked = co_await sample.pick();
    co_return picked;
  }
  // Nothing from here on is scripted: the listing, the bytes and the access check come from the
  // sample, whatever pick() answered.
  QCoro::Task<QList<PhoneFolderFile>> list(QString folderId) override { return sample.list(std::move(folderId)); }
  QCoro::Task<std::unique_ptr<ChunkStream>> bytes(QString folderId, QString path) override {
    return sample.bytes(std::move(folderId), std::move(path));
  }
  QCoro::Task<bool> isStillAccessible(QString folderId) override {
    return sample.isStillAccessible(std::move(folderId));
  }
  QCoro::Task<void> releaseFolder(QString folderId) override { return sample.releaseFolder(std::move(folderId)); }
};

// The name is taken by value because the coroutine may outlive the handler's reference. The model
// turns up again as phone_name in the posted backups.
inline QCoro::Task<ChannelResult> answerHost(QString method) {
  if (method == QLatin1String("deviceModel")) co_return ChannelResult::success(QStringLiteral("ThinkPad X1"));
  co_return ChannelResult::notImplemented();
}

// Free space is not set here: the page's figure comes out as total less used, so 1000 and 400 read
// as "600 B free".
inline fk::NasDrive drive(const std::string& id, const std::string& label, uint64_t total, uint64_t used,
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

// Count and size start at zero, so the need a destination test expects comes from measuring the
// album in the photo library.
inline BackupSource albumSource(const char* id, const char* name) {
  return BackupSource{BackupSourceKind::album, QString::fromLatin1(id), QString::fromLatin1(name), 0, 0};
}

inline BackupDraft draftOf(QList<BackupSource> sources) {
  BackupDraft draft;
  draft.sources = std::move(sources);
  // Wi-Fi only, videos and RAW all start switched on, so the first tap on an option turns it off.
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
      // d1 has 600 B free and d4 599 B, the two sides of a 600 B need. d2 has no capacity at all
      // and d3 is not available.
      s.drives = {drive("d1", "Main", 1000, 400), drive("d2", "Empty", 0, 0), drive("d3", "Travel", 500, 100, false),
                  drive("d4", "Spare", 1000, 401)};
    });
    for (const char* d : {"d1", "d2", "d3", "d4"}) fk::addDriveRoot(nas_, d, std::string("root-") + d);
    folder("photos", "Photos", "root-d1", "d1");
    folder("locked", "Locked", "root-d1", "d1", false);
    folder("year", "2026", "photos", "d1");
    // Camera measures 600 B with its video and 500 B without; Trips is 50 B.
    library_->addAlbum(QStringLiteral("a1"), QStringLiteral("Camera"), {300, 200}, {100});
    library_->addAlbum(QStringLiteral("a2"), QStringLiteral("Trips"), {50});
    // The handler is set before the graph is built, so a call for the model finds an answer from
    // the start.
    host_.setMethodCallHandler([](const QString& method, const QVariant&) { return answerHost(method); });
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    overrides.photoLibrary = library_;
    overrides.backupRoutesOpen = true;
    overrides.phoneFolderSource = folders_;
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    // Signing in needs the built graph. The returned id goes into the backup records that a test
    // seeds itself.
    user_ = test::signInOwner(*graph_, nas_, *timers_);
    test::activateOnLan(*graph_, nas_, *timers_);
    test::markSignedIn(*graph_);
  }
  ~BackupScreensPageTest() override {
    // A count still held by the gate would otherwise stay suspended. It is let go and its events
    // run here, while the members still exist, as they are destroyed only after this body.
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
    // A writable folder carries no capabilities of its own; only a locked one spells them out.
    if (!writable) entry.capabilities = {{"can_read", true}, {"can_write", false}};
    fk::putEntry(nas_, entry);
  }
  // Sets what the fake NAS says of a folder on the confirm stage, apart from the folder entry
  // itself, so the id must be one given to folder(). Names in visibleTo make it shared, and Start
  // then asks for a tick. A second call with the same id replaces the first.
  void destination(const std::string& id, const std::string& path, bool canWrite = true,
                   std::vector<std::string> visibleTo = {}) {
    fk::PhoneBackupState& st = fk::phoneBackups(nas_);
    std::lock_guard lock(st.mutex);
    st.folders[id] = fk::DestinationFolderInfo{path, canWrite, std::move(visibleTo), false};
  }

  // Events first, then a frame: the events bring in new items and the frame puts them in place, so
  // a click aimed before it could miss.
  void settle() {
    test::drainEvents();
    harness_.frame();
  }
  QQuickItem* load() {
    auto* root = qobject_cast<QQuickItem*>(harness_.loadKit(test::pageWithNotices("", kRouterBody), 1280, 800));
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that has a result.
    EXPECT_TRUE(root) << harness_.lastError().toStdString();
    settle();
    return root;
  }
  QQuickItem* openAt(const QString& location, const QVariant& extra = {}) {
    QQuickItem* root = load();
    // The list goes in first and the page is pushed over it, so that back has somewhere to lead.
    // The extra carries the draft and is not used when the location is the list itself.
    graph_->router().go(QStringLiteral("/backups"));
    if (location != QStringLiteral("/backups")) graph_->router().push(location, extra);
    settle();
    return root;
  }
  QQuickItem* item(const QString& name) const { return test::visibleItemNamed(harness_.window(), name); }
  // An item that does not exist counts as not shown, and so does one with a hidden parent.
  bool shown(const QString& name) const {
    QQuickItem* found = item(name);
    if (!found || !found->isVisible()) return false;
    for (QQuickItem* up = found; up; up = up->parentItem())
      if (!up->isVisible()) return false;
    return true;
  }
  // With wanted false it waits for the item to go away.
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
  // A failed ASSERT leaves only tap() itself; the test goes on with its next line.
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
      // The text starts after its left padding, so that point is measured and not the item's edge:
      // an item at x 300 with a padding of 48, beside a track ending at 340, gives 348 - 340 = 8.
      if (at->inherits("QQuickText") && at->property("text").toString() == label)
        return at->mapToScene(QPointF(at->property("leftPadding").toDouble(), 0)).x() - trackRight;
      for (QQuickItem* child : at->childItems()) todo.push_back(child);
    }
    return -1;
  }
  // The map is empty once the page is gone, so a flag then reads as false and stage() as an empty
  // string.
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
            // At rest the thumb stands 4 from its end of the track: in a track 44 wide, a thumb of
            // 16 rests at 4 when off and at 44 - 16 - 4 = 24 when on. A switch the page does not
            // have is passed over above.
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
    // The tap alone is not enough: the folder's details arrive from the NAS, and the confirm stage
    // can be checked only once hasInfo is set.
    ASSERT_TRUE(waitView([](const QVariantMap& v) { return v.value("hasInfo").toBool(); }));
    settle();
  }
  std::vector<fk::HttpRequest> creates() { return nas_.server().requests("POST", "/api/v1/phone-backups"); }

  test::KitHarness harness_;
  QTemporaryDir dir_;
  // Declared before host_, which takes its address. The graph gets the same messenger, and that is
  // how its calls reach answerHost().
  ChannelMessenger messenger_;
  // The host's side of the desktop channel: the computer's model the new backups carry.
  MethodChannel host_{QStringLiteral("io.larkspen/desktop_open"), ChannelMessenger::host, &messenger_};
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  std::shared_ptr<GatedPhotoLibrary> library_ = std::make_shared<GatedPhotoLibrary>();
  std::shared_ptr<ScriptedFolderSource> folders_ = std::make_shared<ScriptedFolderSource>();
  fk::FakeNas nas_;
  // Borrowed: null until the constructor body sets it, and not deleted by the fixture.
  AppGraph* graph_ = nullptr;
  std::string user_;
};

}  // namespace lk::backup_page
