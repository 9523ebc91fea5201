/*
 * Runs a FilesController against a fake NAS on virtual time and checks that FilesEntriesModel's
 * rows follow it, by content and by the exact row signals sent. The fixture joins client,
 * uploader, repository and controller, then attaches the model; RowSignals records what a view
 * would hear. Tests load pages through run(), which drives the task with the virtual timers, and
 * then compare the model's ids with the controller's.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <memory>
#include <optional>
#include <vector>

#include "core/utils/pending.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "features/files/files_controller.h"
#include "features/files/files_repository.h"
#include "features/files/qml/files_entries_model.h"
#include "features/files/upload/uploader.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// What the model told its views, counted.
struct RowSignals {
  std::vector<std::pair<int, int>> inserted;  // first, last
  std::vector<std::pair<int, int>> removed;
  int resets = 0;
  int changedRows = 0;

  // The lambdas hold this object's address and the connections last as long as the model, so it
  // must outlive the model. The fixture declares seen before model, so model is destroyed first.
  void follow(FilesEntriesModel& model) {
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [this](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                     [this](const QModelIndex&, int first, int last) { removed.emplace_back(first, last); });
    QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [this](const QModelIndex& from, const QModelIndex& to) {
      changedRows += to.row() - from.row() + 1;
    });
  }
  // Assigns fresh values in place: the address stays the same, so the connections made by follow
  // keep counting here.
  void clear() { *this = RowSignals(); }
};

class FilesEntriesModelTest : public ::testing::Test {
public:
  // Built from the bottom up: the client needs the fake's address and a signed-in user's token,
  // the uploader and repository need the client, and the controller needs both of these.
  void SetUp() override {
    fakes::installFileApiRoutes(nas);
    const auto user = nas.addUser("owner@example.test", "Owner", "owner");
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(user.id).accessToken, timers);
    std::shared_ptr<HttpClient> active = client;
    uploader = std::make_unique<Uploader>([active] { return active; }, nullptr, [] { return false; },
                                          [] { return neverOnline(); }, timers);
    repository = std::make_shared<FilesRepository>(
        [active] { return active; }, [this](const std::optional<QString>&) -> Uploader& { return *uploader; }, timers);
    controller = std::make_unique<FilesController>(FilesController::Deps{
        .repository = [this] { return repository; },
        .timers = &timers,
        .uploaderFor = [this](const QString&) -> Uploader& { return *uploader; },
    });
    model.setController(controller.get());
  }
  // The model lets go first, while the controller is still there to disconnect from. The
  // controller then goes before the uploader, which its uploaderFor lambda dereferences.
  void TearDown() override {
    model.setController(nullptr);
    controller.reset();
    uploader.reset();
    client->close();
  }

  void run(QCoro::Task<void> task) { test::runTaskVirtual(std::move(task), timers); }
  // Waits on a Pending that nothing sets, so whoever awaits it never goes on.
  static QCoro::Task<void> neverOnline() {
    std::shared_ptr<Pending<>> never = Pending<>::create();
    co_await *never;
  }
  // The loading row has no entry id and adds an empty string at the end, so while it is shown this
  // list is one longer than visibleIds().
  QStringList rowIds() const {
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
      ids << model.data(model.index(row), FilesEntriesModel::EntryIdRole).toString();
    return ids;
  }
  QStringList visibleIds() const {
    QStringList ids;
    for (const FileEntry& entry : controller->visibleEntries()) ids << entry.id;
    return ids;
  }
  bool loadingRowShown() const {
    const int last = model.rowCount() - 1;
    // For an empty model last is -1, and there is no row to ask.
    return last >= 0 && model.data(model.index(last), FilesEntriesModel::LoadingRowRole).toBool();
  }

  test::VirtualTimerSource timers;
  fakes::FakeNas nas;
  std::shared_ptr<HttpClient> client;
  std::unique_ptr<Uploader> uploader;
  std::shared_ptr<FilesRepository> repository;
  std::unique_ptr<FilesController> controller;
  RowSignals seen;
  FilesEntriesModel model;
};

// Paging through a large folder inserts each page's rows before the loading row and
// touches nothing else: work per page in proportion to the page, not to the folder.
TEST_F(FilesEntriesModelTest, EachPageInsertsOnlyItsOwnRows) {
  constexpr int kEntries = 5'000;
  constexpr int kPage = 50;
  fakes::addFiles(nas, "root", kEntries);
  // Checks the model's signals and indexes against Qt's model rules at each change; in Warning
  // mode it logs what it finds, and the expectations below decide the result.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  run(controller->openDrive(std::nullopt, QStringLiteral("Home")));
  ASSERT_EQ(controller->visibleEntries().size(), kPage);
  EXPECT_EQ(model.rowCount(), kPage + 1);
  EXPECT_TRUE(loadingRowShown());

  // Connected only after the first page, so the counts cover the later loads alone.
  seen.follow(model);
  int pages = 0;
  while (controller->state().folderHasMore) {
    const int shown = static_cast<int>(controller->visibleEntries().size());
    seen.clear();
    run(controller->loadMoreCurrentFolder());
    ++pages;
    if (shown == kEntries) {
      // A full last page says there may be more: the next one comes back empty.
      EXPECT_EQ(controller->visibleChange().kind, FilesController::VisibleChange::none);
      EXPECT_TRUE(seen.inserted.empty());
      break;
    }
    ASSERT_EQ(controller->visibleChange().kind, FilesController::VisibleChange::appended) << "page " << pages;
    // With 50 shown the one insert must be rows 50 to 99. The loading row moves from 50 to 100 as
    // a result of it, with no signal of its own.
    ASSERT_EQ(seen.inserted, (std::vector<std::pair<int, int>>{{shown, shown + kPage - 1}})) << "page " << pages;
    EXPECT_EQ(seen.resets, 0);
    EXPECT_EQ(seen.changedRows, 0) << "rows already shown stay untouched";
    // Only a load that ends the paging may remove a row, namely the loading row.
    if (controller->state().folderHasMore) {
      EXPECT_TRUE(seen.removed.empty());
    }
  }
  EXPECT_FALSE(controller->state().folderHasMore);
  // 5,000 entries make 100 pages of 50. openDrive loads the first, so the loop makes 99 loads that
  // bring entries and one that comes back empty: 100 again.
  EXPECT_EQ(pages, kEntries / kPage);
  // seen was cleared before the last load, so this is that load's only removal. The entries hold
  // rows 0 to 4,999, which puts the loading row at 5,000.
  EXPECT_EQ(seen.removed, (std::vector<std::pair<int, int>>{{kEntries, kEntries}})) << "the loading row goes";
  EXPECT_FALSE(loadingRowShown());
  EXPECT_EQ(model.count(), kEntries);
  EXPECT_EQ(rowIds(), visibleIds());
}

// The page's bindings keep copies of the state until QML collects them: they hold no
// entries, so the next page appends to the controller's list instead of copying it.
TEST_F(FilesEntriesModelTest, TheStateQmlReadsHoldsNoEntries) {
  fakes::addFiles(nas, "root", 120);
  run(controller->openDrive(std::nullopt, QStringLiteral("Home")));
  // held and copy both stay alive across the next load, as a binding's copy would.
  const QVariant held = controller->property("state");
  const auto copy = held.value<FilesState>();
  // The property's value leaves the entries out but still carries their number, which is why
  // entryCount() gives 50 beside an empty list.
  EXPECT_TRUE(copy.entries.isEmpty());
  EXPECT_EQ(copy.entryCount(), 50);
  EXPECT_TRUE(copy.folderHasMore);
  EXPECT_EQ(copy.currentFolderId, controller->state().currentFolderId);
  run(controller->loadMoreCurrentFolder());
  EXPECT_EQ(controller->state().entries.size(), 100);
  EXPECT_EQ(controller->property("state").value<FilesState>().entryCount(), 100);
}

// A page whose entries sort before rows already shown (size descending while the NAS
// lists by name), a new sort and a rename still give the controller's rows.
TEST_F(FilesEntriesModelTest, RowsFollowPagesThatSortBeforeShownOnesAndOtherChanges) {
  fakes::addFiles(nas, "root", 180);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  run(controller->openDrive(std::nullopt, QStringLiteral("Home")));
  controller->setSort(FileSortField::size);
  // The second call with the same field turns the order to descending, as the next line makes
  // sure.
  controller->setSort(FileSortField::size);
  ASSERT_FALSE(controller->state().sortAscending);
  EXPECT_EQ(rowIds().mid(0, 50), visibleIds());
  while (controller->state().folderHasMore) {
    run(controller->loadMoreCurrentFolder());
    // A replaced change makes followAppended give up, so these pages reach the rows through
    // syncAll's comparison.
    EXPECT_EQ(controller->visibleChange().kind, FilesController::VisibleChange::replaced);
    // Cut to the number of entries, since rowIds() ends with an empty string while the loading row
    // is shown.
    EXPECT_EQ(rowIds().mid(0, controller->visibleEntries().size()), visibleIds());
    EXPECT_EQ(loadingRowShown(), controller->state().folderHasMore);
  }
  EXPECT_EQ(rowIds(), visibleIds());
  controller->setSort(FileSortField::name);
  EXPECT_EQ(rowIds(), visibleIds());
  // Nothing runs the timers after this call, so the checks expect the new name to be in place as
  // soon as rename returns.
  controller->rename(QStringLiteral("f000007"), QStringLiteral("aaa"));
  EXPECT_EQ(rowIds(), visibleIds());
  // Sorted by name, "aaa" comes first; the row is still found by its id, which the rename leaves
  // alone.
  EXPECT_EQ(rowIds().first(), QStringLiteral("f000007"));
}

}  // namespace
}  // namespace lk
