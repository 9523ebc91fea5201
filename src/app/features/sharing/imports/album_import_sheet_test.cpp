// The album save sheet's logic against the fake NAS's album import routes (the user's
// NAS), with drives and folders of the destination browser given as lists, on virtual
// time: the faces, the title rule, unlock and save, and the destination picker.

#include <gtest/gtest.h>

#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/api/api_exception.h"
#include "fakes/album_import_routes.h"
#include "fakes/fake_http_server.h"
#include "fakes/fake_nas.h"
#include "features/sharing/album_import_repository.h"
#include "features/sharing/imports/album_import_sheet.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

namespace fk = fakes;
using nlohmann::json;

const QString kLink = QStringLiteral("https://other.example.test/s/album1");

// Builds a drive with just the three fields the picker shows; the others keep their defaults.
StorageDrive drive(const char* id, const char* name, bool available) {
  StorageDrive d;
  d.id = QString::fromLatin1(id);
  d.name = QString::fromLatin1(name);
  d.isAvailable = available;
  return d;
}

class AlbumImportSheetTest : public ::testing::Test {
protected:
  AlbumImportSheetTest() {
    fk::installAlbumImportRoutes(nas_);
    // The client needs a signed-in user's token, so the user is created first and its id kept for
    // the sign-in.
    const std::string me = nas_.addUser("me@example.test", "Me", "owner").id;
    client_ = test::nasTestClient(nas_.baseUrl(), nas_.signIn(me).accessToken, timers_);
  }
  ~AlbumImportSheetTest() override {
    // The sheet goes first so that its scope drops what is still running; then the client is
    // closed, and the drain lets the remaining events run while the fixture still exists.
    sheet_.reset();
    client_->close();
    test::drainEvents();
  }

  void source(fk::FakeAlbumSource s) {
    auto& st = fk::albumImportState(nas_);
    // The fake server's routes work on the same state, so it is changed under its mutex. A second
    // call for the link replaces the first source, which lets a test change the album while the
    // sheet is open.
    std::lock_guard lock(st.mutex);
    st.sources[kLink.toStdString()] = std::move(s);
  }
  // Static, with the counter passed as a shared pointer: the coroutine holds its own reference and
  // does not depend on the fixture.
  static QCoro::Task<QList<StorageDrive>> drivesOf(std::shared_ptr<int> calls) {
    ++*calls;
    co_return QList<StorageDrive>{drive("d1", "Main", true), drive("d2", "USB", false)};
  }
  static QCoro::Task<QList<DestinationFolder>> foldersOf(std::shared_ptr<int> failures, QString driveId,
                                                         std::optional<QString> parent) {
    // As many calls as the counter says fail, and the ones after that answer. With 1, the first
    // listing throws and the second succeeds.
    if (*failures > 0) {
      --*failures;
      throw ApiException(QStringLiteral("RUNTIME_NETWORK"), QStringLiteral("down"));
    }
    if (driveId != QLatin1String("d1")) co_return QList<DestinationFolder>{};
    // Drive "d1" has a writable "Photos" and a read-only "Locked" at its top, and "Photos" holds
    // "2026". Other levels are empty.
    if (!parent) co_return QList<DestinationFolder>{{"f-photos", "Photos", true}, {"f-locked", "Locked", false}};
    if (*parent == QLatin1String("f-photos")) co_return QList<DestinationFolder>{{"f-2026", "2026", true}};
    co_return QList<DestinationFolder>{};
  }
  // Builds a new sheet in place of an earlier one and returns once its first loads are done. The
  // source and any failures meant for those loads must be set before the call; what is set
  // afterwards meets only later requests.
  void open() {
    AlbumImportSheetDeps deps;
    deps.repository = std::make_shared<HttpAlbumImportRepository>([c = client_] { return c; });
    deps.activeNasName = [] { return std::optional<QString>(QStringLiteral("Home NAS")); };
    // The callbacks capture the shared counters by value, so they stay valid however long the
    // sheet keeps them.
    deps.importsChanged = [n = importsChanged_] { ++*n; };
    deps.drives = [n = driveCalls_] { return drivesOf(n); };
    deps.folders = [f = folderFailures_](QString d, std::optional<QString> p) {
      return foldersOf(f, std::move(d), std::move(p));
    };
    sheet_ = std::make_unique<AlbumImportSheetModel>(kLink, std::move(deps));
    QObject::connect(sheet_.get(), &AlbumImportSheetModel::saved, [s = saved_] { ++*s; });
    sheet_->start();
    settle();
  }
  // Until no request of the sheet is under way.
  void settle() {
    test::waitUntil([&] {
      const QVariantMap now = v();
      const QVariantMap p = now[QStringLiteral("picker")].toMap();
      // A successful save leaves the sheet busy, so a saved() signal also counts as settled;
      // otherwise this wait would not end by its condition after a save.
      return (*saved_ > 0 || !now[QStringLiteral("busy")].toBool()) &&
             now[QStringLiteral("face")] != QStringLiteral("loading") && !p[QStringLiteral("drivesLoading")].toBool() &&
             !p[QStringLiteral("foldersLoading")].toBool();
    });
    test::drainEvents();
  }
  QVariantMap v() const { return sheet_->view(); }
  QVariantMap picker() const { return v()[QStringLiteral("picker")].toMap(); }
  QStringList folderIds() const {
    QStringList ids;
    for (const QVariant& f : picker()[QStringLiteral("folders")].toList())
      ids << f.toMap()[QStringLiteral("id")].toString();
    return ids;
  }
  // The waits between the steps are needed: openFolder looks the folder up in the loaded listing
  // and ignores it while that listing is missing.
  void pickPhotos() {
    sheet_->chooseDrive(QStringLiteral("d1"));
    settle();
    sheet_->openFolder(QStringLiteral("f-photos"));
    settle();
    sheet_->useFolder();
  }
  json lastBody(const std::string& path) const {
    const auto requests = nas_.server().requests();
    // Searches from the newest request back, so the latest one to this exact path is found. The
    // preview route has a longer path and does not match. With no match the answer is a null json
    // value.
    for (auto it = requests.rbegin(); it != requests.rend(); ++it)
      if (it->path == path) return json::parse(it->body);
    return json();
  }

  fk::FakeNas nas_;
  // Declared before client_, which is created with it, so the timers are destroyed after the
  // fixture's client handle.
  test::VirtualTimerSource timers_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<int> importsChanged_ = std::make_shared<int>(0);
  std::shared_ptr<int> driveCalls_ = std::make_shared<int>(0);
  std::shared_ptr<int> folderFailures_ = std::make_shared<int>(0);
  std::shared_ptr<int> saved_ = std::make_shared<int>(0);
  std::unique_ptr<AlbumImportSheetModel> sheet_;
};

TEST_F(AlbumImportSheetTest, TheFacesFollowThePreview) {
  struct Case {
    const char* name;
    bool known;
    bool canDownload;
    const char* face;
    const char* text;
  } cases[] = {
      {"unknown link", false, true, "error", "loadError"},
      {"no download", true, false, "noDownload", "noDownloadText"},
      {"form", true, true, "form", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto& st = fk::albumImportState(nas_);
      std::lock_guard lock(st.mutex);
      // Sources outlive a round of the loop, so they are cleared to make the link unknown again
      // before a case decides whether to add one.
      st.sources.clear();
    }
    if (c.known) source({"Wedding", "other.example.test", "", c.canDownload, 3});
    open();
    EXPECT_EQ(v()[QStringLiteral("face")].toString(), QLatin1String(c.face));
    if (c.text) {
      EXPECT_FALSE(v()[QLatin1String(c.text)].toString().isEmpty());
    }
  }
  // From here on the sheet of the last case, the plain form, is examined. The no-download text is
  // part of the view on that face too.
  EXPECT_EQ(v()[QStringLiteral("noDownloadText")].toString(), QStringLiteral("This link does not allow saving."));
  EXPECT_EQ(v()[QStringLiteral("title")].toString(), QStringLiteral("Wedding"));
  EXPECT_EQ(v()[QStringLiteral("host")].toString(), QStringLiteral("other.example.test"));
  EXPECT_EQ(v()[QStringLiteral("nasName")].toString(), QStringLiteral("Home NAS"));
  // An album without a password is asked for by its link alone; the body has no password key.
  // Drives come from a list in this fixture, so the preview is the last request the server saw.
  EXPECT_EQ(json::parse(nas_.server().requests().back().body), (json{{"link", kLink.toStdString()}}));
}

TEST_F(AlbumImportSheetTest, APasswordAlbumKeepsItsTitleUntilAnUnlockNamesIt) {
  source({"Secret trip", "other.example.test", "pw", true, 3});
  open();
  EXPECT_EQ(v()[QStringLiteral("title")].toString(), QStringLiteral("Password-protected album"));
  EXPECT_TRUE(v()[QStringLiteral("showUnlock")].toBool());
  // The field is still empty, and unlocking needs some text in it.
  EXPECT_FALSE(v()[QStringLiteral("unlockEnabled")].toBool());
  sheet_->setPassword(QStringLiteral("wrong"));
  sheet_->unlock();
  settle();
  // The refused password leaves unlockedName_ unset, so the title stays and the error appears
  // beside it.
  EXPECT_EQ(v()[QStringLiteral("title")].toString(), QStringLiteral("Password-protected album"));
  EXPECT_FALSE(v()[QStringLiteral("error")].toString().isEmpty());
  sheet_->setPassword(QStringLiteral("pw"));
  sheet_->unlock();
  settle();
  EXPECT_EQ(v()[QStringLiteral("title")].toString(), QStringLiteral("Secret trip"));
  EXPECT_FALSE(v()[QStringLiteral("showUnlock")].toBool());
  // Starting another unlock clears the error of the previous one, and the success sets none.
  EXPECT_TRUE(v()[QStringLiteral("error")].toString().isEmpty());
}

TEST_F(AlbumImportSheetTest, AnUnlockAnsweringNoNameLeavesTheAlbumLocked) {
  source({"Secret trip", "other.example.test", "pw", true, 3});
  open();
  // Set after open(), so the sheet's first preview is answered normally and the unlock gets this
  // body. It is a success without an album name, and it applies once.
  nas_.server().setFault(
      "POST", "/api/v1/album-imports/preview",
      fk::Fault{.status = 200,
                .body = R"({"source_host":"other.example.test","requires_password":true,"can_download":true})",
                .times = 1});
  sheet_->setPassword(QStringLiteral("pw"));
  sheet_->unlock();
  settle();
  EXPECT_EQ(v()[QStringLiteral("title")].toString(), QStringLiteral("Password-protected album"));
  EXPECT_TRUE(v()[QStringLiteral("showUnlock")].toBool());
  // The password is still in place and the fault is used up, so the same unlock now reaches the
  // real route and learns the name.
  sheet_->unlock();
  settle();
  EXPECT_EQ(v()[QStringLiteral("title")].toString(), QStringLiteral("Secret trip"));
  EXPECT_FALSE(v()[QStringLiteral("showUnlock")].toBool());
}

TEST_F(AlbumImportSheetTest, SaveWithoutUnlockSendsThePasswordAndCloses) {
  source({"Secret trip", "other.example.test", "pw", true, 3});
  open();
  pickPhotos();
  // A destination alone is not enough for an album that asks for a password.
  EXPECT_FALSE(v()[QStringLiteral("saveEnabled")].toBool());  // no password yet
  sheet_->setPassword(QStringLiteral("pw"));
  EXPECT_TRUE(v()[QStringLiteral("saveEnabled")].toBool());
  sheet_->save();
  // Checked before any waiting: save() marks the sheet busy before it returns, which is what
  // disables a second press.
  EXPECT_TRUE(v()[QStringLiteral("busy")].toBool());
  EXPECT_FALSE(v()[QStringLiteral("saveEnabled")].toBool());
  settle();
  // The typed password travels with the import although unlock() was not called.
  EXPECT_EQ(lastBody("/api/v1/album-imports"),
            (json{{"link", kLink.toStdString()}, {"password", "pw"}, {"dest_folder_id", "f-photos"}}));
  EXPECT_EQ(*saved_, 1);
  EXPECT_EQ(*importsChanged_, 1);
}

TEST_F(AlbumImportSheetTest, AnUnlockAnsweringNoDownloadTurnsIntoTheBanner) {
  source({"Secret trip", "other.example.test", "pw", true, 3});
  open();
  // Swapped after the first preview, which still allowed downloading. The change therefore reaches
  // the sheet through the unlock's answer, which replaces the stored preview.
  source({"Secret trip", "other.example.test", "pw", false, 3});
  sheet_->setPassword(QStringLiteral("pw"));
  sheet_->unlock();
  settle();
  EXPECT_EQ(v()[QStringLiteral("face")].toString(), QStringLiteral("noDownload"));
}

TEST_F(AlbumImportSheetTest, AFailedSaveKeepsTheFormWithTheBanner) {
  source({"Wedding", "other.example.test", "", true, 3});
  open();
  pickPhotos();
  // Set just before the save, so the sheet's earlier requests are not affected. The code in the
  // body selects the text expected below; the server's own message "two" is not shown.
  nas_.server().setFault(
      "POST", "/api/v1/album-imports",
      fk::Fault{.status = 409, .body = R"({"error_code":"CONFLICT_TOO_MANY_IMPORTS","message":"two"})", .times = 1});
  sheet_->save();
  settle();
  EXPECT_EQ(v()[QStringLiteral("face")].toString(), QStringLiteral("form"));
  EXPECT_EQ(v()[QStringLiteral("error")].toString(),
            QStringLiteral("Two albums are already being saved. Wait for one to finish."));
  EXPECT_EQ(*saved_, 0);
  // The destination survives the failure and the sheet is no longer busy, so the user can press
  // Save again at once.
  EXPECT_TRUE(v()[QStringLiteral("saveEnabled")].toBool());
}

TEST_F(AlbumImportSheetTest, ThePickerOffersOnlyWhatCanBeUsed) {
  source({"Wedding", "other.example.test", "", true, 3});
  open();
  EXPECT_EQ(picker()[QStringLiteral("stage")].toString(), QStringLiteral("drives"));
  // Not connected: nothing happens.
  sheet_->chooseDrive(QStringLiteral("d2"));
  settle();
  EXPECT_EQ(picker()[QStringLiteral("stage")].toString(), QStringLiteral("drives"));
  sheet_->chooseDrive(QStringLiteral("d1"));
  settle();
  EXPECT_EQ(folderIds(), QStringList{QStringLiteral("f-photos")});  // read-only "Locked" is not offered
  EXPECT_FALSE(picker()[QStringLiteral("canUse")].toBool());        // the drive's root cannot be used
  // The listing does contain this folder, but openFolder refuses it for want of write access. No
  // request starts, so the path can be checked without waiting.
  sheet_->openFolder(QStringLiteral("f-locked"));
  EXPECT_EQ(picker()[QStringLiteral("pathText")].toString(), QStringLiteral("Main"));
  sheet_->openFolder(QStringLiteral("f-photos"));
  settle();
  EXPECT_EQ(picker()[QStringLiteral("pathText")].toString(), QStringLiteral("Main / Photos"));
  EXPECT_TRUE(picker()[QStringLiteral("canUse")].toBool());
  sheet_->useFolder();
  EXPECT_TRUE(picker()[QStringLiteral("chosen")].toBool());
  EXPECT_TRUE(v()[QStringLiteral("saveEnabled")].toBool());
  // Withdraws the destination, which also disables saving, but the picker remains inside "Photos".
  sheet_->change();
  EXPECT_FALSE(picker()[QStringLiteral("chosen")].toBool());
  EXPECT_FALSE(v()[QStringLiteral("saveEnabled")].toBool());
  // Back walks up, then to the drives.
  sheet_->back();
  settle();
  EXPECT_EQ(picker()[QStringLiteral("pathText")].toString(), QStringLiteral("Main"));
  sheet_->back();
  // Needs no settle() before it: leaving the drive's top level resets the picker directly and
  // sends no request.
  EXPECT_EQ(picker()[QStringLiteral("stage")].toString(), QStringLiteral("drives"));
}

TEST_F(AlbumImportSheetTest, AFolderFailureIsNotKeptSoEnteringAgainAsksAgain) {
  source({"Wedding", "other.example.test", "", true, 3});
  *folderFailures_ = 1;
  // The folder listing is not asked for until a drive is chosen, so the one failure is still
  // waiting after open().
  open();
  sheet_->chooseDrive(QStringLiteral("d1"));
  settle();
  EXPECT_TRUE(picker()[QStringLiteral("foldersFailed")].toBool());
  // The path is empty at the drive's top, so this leaves the drive and clears the failure.
  // Choosing it again finds no stored listing and asks once more, which now succeeds.
  sheet_->back();
  sheet_->chooseDrive(QStringLiteral("d1"));
  settle();
  EXPECT_FALSE(picker()[QStringLiteral("foldersFailed")].toBool());
  EXPECT_EQ(folderIds(), QStringList{QStringLiteral("f-photos")});
}

}  // namespace
}  // namespace lk
