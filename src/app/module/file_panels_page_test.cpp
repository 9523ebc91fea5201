/*
 * Drives the files page's prompts, details, permissions editor and save action in an offscreen
 * window, and judges them by the notices shown, the calls logged by the seams and the requests a
 * fake NAS recorded. The fixture's constructor builds the graph with its overrides, signs in,
 * seeds the entries and opens the drive; a test then loads the page, which takes its actions from
 * that graph. Flags in the fixture decide what the encryption seams answer and are read at each
 * call, so a test sets them before it opens a prompt. Waits for something expected get 3 seconds,
 * waits proving an absence 300 ms.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_graph.h"
#include "core/api/api_exception.h"
#include "core/channels/method_channel.h"
#include "core/bugreport/larkspen_bug_report.h"
#include "core/utils/shell/notice_queue.h"
#include "fakes/acl_routes.h"
#include "fakes/events_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "fakes/upload_routes.h"
#include "features/files/details/details_controller.h"
#include "features/files/files_controller.h"
#include "features/files/files_encryption.h"
#include "features/files/permissions/acl_editor_controller.h"
#include "features/files/prompts/file_actions.h"
#include "features/files/save/picker_requests.h"
#include "module/app_entry.h"
#include "module/page_test_fixture.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"
#include "ui/kit2_test_support.h"
#include "ui/kit_test_support.h"

namespace lk {
namespace {

namespace fk = fakes;

// The files page's prompts and side panel as the files screen places them.
constexpr char kPage[] = R"(
import QtQuick
import Larkspen
import Larkspen.Files.Prompts
Item {
    id: root
    // false: navigated away (the page and what it owns go).
    property alias shown: loader.active
    readonly property Item page: loader.item
    readonly property QtObject actions: page ? page.actions : null
    Rectangle { anchors.fill: parent; color: Theme.tokens.canvas }
    Loader {
        id: loader
        anchors.fill: parent
        sourceComponent: Item {
            id: page
            property QtObject actions: LarkspenApp.fileActions(page)
            FilesPrompts {
                id: prompts
                context: page
                actions: page.actions
            }
            function addMenu() { return prompts.openAddMenu() }
            function newFolder() { prompts.createFolderPrompt() }
            function rename(id, name) { prompts.showRenameDialog(id, name) }
            function details(id) { return LarkspenApp.details(id, page) }
            function aclEditor(id) { return LarkspenApp.aclEditor(id, page) }
        }
    }
    function addMenu() { return page.addMenu() }
    function newFolder() { page.newFolder() }
    function rename(id, name) { page.rename(id, name) }
    function details(id) { return page.details(id) }
    function aclEditor(id) { return page.aclEditor(id) }
}
)";

// The encryption as the browser sees it, opened by the unlock dialog's stand-in.
class SwitchableEncryption final : public FilesEncryption {
public:
  // What unlocked() reports. A test sets it directly, or the unlock seam sets it when unlockOpens_
  // is true.
  bool open = false;
  // Counts the encrypted folders made and numbers their ids, so the first is enc-1 and no id
  // repeats within a test.
  int created = 0;
  bool unlocked() const override { return open; }
  // Entries come back as the NAS listed them, so names in the tests are the seeded ones even for
  // encrypted entries.
  QCoro::Task<QList<FileEntry>> decorate(std::optional<FileEntry>, QList<FileEntry> entries) override {
    co_return entries;
  }
  // The folder exists only in the returned entry. No request is sent, so an encrypted create never
  // shows up in mkdirs().
  QCoro::Task<FileEntry> createEncryptedFolder(FileEntry parent, QString name) override {
    ++created;
    FileEntry made;
    made.id = QStringLiteral("enc-") + QString::number(created);
    made.name = name;
    made.parentId = parent.id;
    co_return made;
  }
};

// Completes without suspending, so a flow that awaits it goes straight on.
QCoro::Task<bool> answerNow(bool value) { co_return value; }
// Writes text built from the name instead of the stored bytes, so a saved file shows by its
// content which path produced it. Both parameters are taken by value, because a coroutine can
// outlive the caller's arguments.
QCoro::Task<void> decrypted(QByteArray name, QString target) {
  QFile file(target);
  if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the target");
  file.write("plain text of " + name);
  co_return;
}
// The co_return after the throw is never reached, but it makes this function a coroutine. Without
// it the exception would leave the call itself instead of being stored in the task and rethrown
// where the flow awaits it.
QCoro::Task<bool> refuseKeys() {
  throw ApiException(QStringLiteral("PERMISSION_DENIED"), QStringLiteral("You do not have permission to do that."));
  co_return false;
}

// The graph over one fake NAS on the LAN, signed in and browsing its default drive:
// the top folder holds "Docs" (with "notes.txt"), "Locked" (read-only), "Vault"
// (encrypted) and "report.pdf".
class FilePanelsPageTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::keepLarkspenModule(); }

  // Blocks until the task is done and hands back its result, so a test can use a coroutine as a
  // plain statement.
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return test::runTaskVirtual(std::move(task), *timers_, 300);
  }

  // The order matters: routes are installed before the graph can send requests, all overrides are
  // filled in before they are moved into the graph, and the entries are seeded before the drive is
  // opened, so the first listing already holds them. Theme mode 1 is light and 2 is dark.
  explicit FilePanelsPageTest(int themeMode = 1) : harness_(themeMode) {
    fk::FakeNas::Options options;
    options.deviceId = "nas-files-1";
    nas_ = std::make_unique<fk::FakeNas>(options);
    fk::installFileApiRoutes(*nas_);
    fk::installAclRoutes(*nas_);
    fk::installEventRoutes(*nas_);
    fk::installUploadRoutes(*nas_);
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    // Shared with the fixture, so a test can lock or unlock the encryption after the graph has
    // been built.
    overrides.filesEncryption = encryption_;
    overrides.documentsFolder = [this] { return documents_.path(); };
    // Logged as id@nas, with "active" standing for a call that names no NAS: opening the report
    // gives "report@active".
    overrides.seams.openFileWithFeedback = [this](const FileEntry& entry, std::optional<QString> nasId) {
      opened_.push_back(entry.id + u'@' + nasId.value_or(QStringLiteral("active")));
    };
    // Logged as link:id:name, then + for a folder or - for a file, as in
    // "link:report:report.pdf-". The member dialog below logs with its own prefix, so one list
    // shows both which dialog was asked for and in what order.
    overrides.seams.showShareDialog = [this](QString id, QString name, bool folder) {
      shared_.push_back(QStringLiteral("link:") + id + u':' + name + (folder ? u'+' : u'-'));
    };
    overrides.seams.showShareWithUserDialog = [this](QString id, QString name) {
      shared_.push_back(QStringLiteral("member:") + id + u':' + name);
    };
    // Reads role_ at the time of the call, so a test can change the role although the graph
    // already exists.
    overrides.seams.currentRole = [this] { return role_; };
    overrides.seams.e2eeDownloadAndDecrypt = [](FileEntry entry, std::optional<QString>, QString target) {
      return decrypted(entry.name.toUtf8(), std::move(target));
    };
    overrides.seams.e2eeFileErrorMessage = [](std::exception_ptr) { return QStringLiteral("Could not decrypt"); };
    // The lambda is not a coroutine itself: it counts the read and returns one of two tasks, so a
    // failure reaches the gate through the awaited task.
    overrides.seams.e2eeHasKeys = [this]() -> QCoro::Task<bool> {
      ++keyReads_;
      return keysFail_ ? refuseKeys() : answerNow(hasKeys_);
    };
    // Answers whether the set-up was completed. It leaves encryption_->open alone, so after a
    // finished set-up the gate has to go by this answer.
    overrides.seams.pushE2eeSetup = [this] {
      ++setups_;
      return answerNow(setupCompletes_);
    };
    // Two results in one: open says whether the dialog unlocked, the returned bool whether the
    // user chose set-up instead. With both flags false it acts like a cancelled dialog.
    overrides.seams.showE2eeUnlockDialog = [this] {
      ++unlockDialogs_;
      if (unlockOpens_) encryption_->open = true;
      return answerNow(unlockChoosesSetup_);
    };
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));

    test::signInOwner(*graph_, *nas_, *timers_);
    // The permissions test looks for this id in the last row of the editor.
    member_ = nas_->addUser("mia@example.test", "Mia Member", "member").id;
    const std::string root = fk::kDefaultRootId;
    fk::putEntry(*nas_, {.id = "docs", .name = "Docs", .parentId = root, .isDir = true});
    // Where a size is given it matches the body: "notes" is 5 bytes, and "report-body" below is
    // 11.
    fk::putEntry(*nas_,
                 {.id = "notes", .name = "notes.txt", .parentId = "docs", .sizeBytes = 5, .mimeType = "text/plain"},
                 std::string("notes"));
    // The capability alone makes the folder read-only; canWrite() turns false once it is opened.
    fk::putEntry(
        *nas_,
        {.id = "locked", .name = "Locked", .parentId = root, .isDir = true, .capabilities = {{"can_write", false}}});
    fk::putEntry(*nas_, {.id = "vault", .name = "Vault", .parentId = root, .isDir = true, .storageKind = "e2ee"});
    // The stored bytes differ from what decrypted() writes, so a save that took the raw download
    // would be noticed.
    fk::putEntry(*nas_, {.id = "sealed", .name = "diary.txt", .parentId = root, .storageKind = "e2ee"},
                 std::string("sealed bytes"));
    fk::putEntry(
        *nas_, {.id = "report", .name = "report.pdf", .parentId = root, .sizeBytes = 11, .mimeType = "application/pdf"},
        std::string("report-body"));
    // Needs the signed-in owner, and openDrive needs the active NAS, hence this order.
    test::activateOnLan(*graph_, *nas_, *timers_);
    run(files().openDrive(std::nullopt, QStringLiteral("Home")));
  }
  // The bug report is reached through static functions and would carry over into the next test, so
  // it is reset if a test installed it. The events are drained while the members still exist, so
  // pending deliveries and deletions find their objects alive.
  ~FilePanelsPageTest() override {
    if (LarkspenBugReport::isInstalled()) test::runTaskVirtual(LarkspenBugReport::resetForTesting(), *timers_);
    test::drainEvents();
  }

  FilesController& files() { return graph_->files().filesController(); }
  NoticeQueue& notices() { return graph_->notices(); }

  // A load error is recorded but does not stop the test, so callers wrap the call in ASSERT_TRUE
  // before they use page_.
  QQuickItem* load(int width = 900, int height = 700) {
    page_ = qobject_cast<QQuickItem*>(harness_.loadKit(kPage, width, height));
    if (!page_) ADD_FAILURE() << harness_.lastError().toStdString();
    return page_;
  }
  QQuickItem* item(const char* name) { return test::itemNamed(harness_, QString::fromLatin1(name)); }
  // An item that doesn't exist counts as not shown, so the same check covers dialogs that were
  // never built and those that are hidden.
  bool shown(const char* name) {
    QQuickItem* found = item(name);
    return found && found->isVisible();
  }
  // Waits for a control of a modal and taps it.
  void tap(const char* name) {
    // ASSERT returns from this helper only; the test goes on after a missing control, with the
    // failure recorded under its name.
    ASSERT_TRUE(test::waitUntil([&] { return shown(name); }, 3000)) << name;
    // A frame is rendered first, so the position is taken from the finished layout and the click
    // lands on the control.
    harness_.frame();
    QQuickItem* control = item(name);
    harness_.click(harness_.at(control, control->width() / 2, control->height() / 2));
    test::drainEvents();
  }
  // Sets the text property, which replaces the whole content and sends no keys. A prefilled field
  // therefore needs no clearing first.
  void type(const char* fieldKey, const QString& text) {
    ASSERT_TRUE(test::waitUntil([&] { return shown(fieldKey); }, 3000)) << fieldKey;
    item(fieldKey)->setProperty("text", text);
    harness_.frame();
  }
  // For page functions without arguments; the result is dropped. Those that take an id are invoked
  // in the tests with Q_ARG.
  void call(const char* method) { QMetaObject::invokeMethod(page_, method); }
  // The folder prompt up to the name dialog of a normal folder.
  void askNormalFolder() {
    call("newFolder");
    tap("folder-kind-normal");
  }
  // Counts the requests that arrived, whatever the NAS answered, so a refused name counts too.
  size_t mkdirs() const { return nas_->server().requests("POST", "/api/v1/files/mkdir").size(); }
  // Needs at least one mkdir request, because back() on an empty list is undefined; check mkdirs()
  // first.
  std::string lastMkdirName() const {
    return nas_->server().requests("POST", "/api/v1/files/mkdir").back().json().value("name", "");
  }
  // Waits for the notice a flow ends with.
  bool noticeIs(const QString& text) {
    // Compares with the notice on show, not with queued ones, and gives false after 3 seconds.
    return test::waitUntil([&] { return notices().message() == text; }, 3000);
  }

  // Declared first and so destroyed last of the members: the harness, whose engine was given the
  // graph, is gone before the fixture lets go of the timers.
  std::shared_ptr<test::VirtualTimerSource> timers_ = std::make_shared<test::VirtualTimerSource>();
  test::KitHarness harness_;
  ChannelMessenger messenger_;
  QTemporaryDir dir_;
  // Kept apart from dir_, which the graph gets for itself, so the saved files are found in a
  // folder of their own.
  QTemporaryDir documents_;
  std::unique_ptr<fk::FakeNas> nas_;
  std::shared_ptr<SwitchableEncryption> encryption_ = std::make_shared<SwitchableEncryption>();
  AppGraph* graph_ = nullptr;
  QQuickItem* page_ = nullptr;
  std::string member_;
  std::vector<QString> opened_;
  std::vector<QString> shared_;
  QString role_;
  // This flag and the four after it are the answers of the encryption seams. They may change
  // between two prompts of one test.
  bool keysFail_ = false;
  bool hasKeys_ = false;
  bool setupCompletes_ = false;
  bool unlockOpens_ = false;
  bool unlockChoosesSetup_ = false;
  int keyReads_ = 0;
  // Tells how often the set-up was opened; the gate test sets it back to 0 for each row.
  int setups_ = 0;
  int unlockDialogs_ = 0;
};

TEST_F(FilePanelsPageTest, TheFolderPromptCreatesTheTrimmedNameAndReportsTheNasAnswer) {
  ASSERT_TRUE(load());
  askNormalFolder();
  type("new-folder-field", QStringLiteral("  Holiday  "));
  // Enter reaches the focused field and creates nothing.
  harness_.key(Qt::Key_Return);
  test::drainEvents();
  EXPECT_TRUE(shown("new-folder-create"));
  EXPECT_EQ(mkdirs(), 0u);
  // "  Holiday  " has to reach both the NAS and the notice as "Holiday".
  tap("new-folder-create");
  EXPECT_TRUE(noticeIs(QStringLiteral("Created \"Holiday\""))) << notices().message().toStdString();
  ASSERT_EQ(mkdirs(), 1u);
  EXPECT_EQ(lastMkdirName(), "Holiday");

  // A taken name: the controller's text, the notices before it gone.
  notices().showText(QStringLiteral("an older notice"));
  notices().showText(QStringLiteral("a queued notice"));
  askNormalFolder();
  type("new-folder-field", QStringLiteral("Docs"));
  tap("new-folder-create");
  EXPECT_TRUE(noticeIs(QStringLiteral("A folder or file named \"Docs\" already exists here.")))
      << notices().message().toStdString();
  // The refusal replaces the notice on show and also drops the one waiting behind it, so nothing
  // old comes up afterwards.
  EXPECT_EQ(notices().queued(), 0);

  // Only spaces: nothing sent, nothing said.
  notices().clearAll();
  askNormalFolder();
  type("new-folder-field", QStringLiteral("   "));
  tap("new-folder-create");
  test::drainEvents();
  // Still the two requests from before, "Holiday" and the refused "Docs"; the name of spaces added
  // none.
  EXPECT_EQ(mkdirs(), 2u);
  EXPECT_FALSE(notices().showing());
}

TEST_F(FilePanelsPageTest, AReadOnlyFolderRefusesBeforeAnyDialogAndTheAddMenuLeadsToThePrompt) {
  ASSERT_TRUE(load());
  run(files().openFolder(QStringLiteral("locked")));
  ASSERT_FALSE(files().state().canWrite());
  notices().showText(QStringLiteral("an older notice"));
  call("newFolder");
  test::drainEvents();
  // The refusal is there after one drain and without any tap, so it comes before the choice of
  // folder kind.
  EXPECT_EQ(notices().message(), QStringLiteral("This folder is read-only, so nothing can be added here."));
  EXPECT_FALSE(shown("folder-kind-normal"));
  EXPECT_FALSE(shown("new-folder-field"));

  run(files().openFolder(QStringLiteral("root")));
  call("addMenu");
  ASSERT_TRUE(test::waitUntil([&] { return shown("files-add-upload"); }, 3000));
  // Closed without a choice: nothing follows.
  harness_.key(Qt::Key_Escape);
  test::drainEvents();
  // An absence can only be shown by waiting for it: the check passes when the full 300 ms go by
  // without the dialog. The same form is used for the other things that must not happen.
  EXPECT_FALSE(test::waitUntil([&] { return shown("folder-kind-normal"); }, 300));
  call("addMenu");
  tap("files-add-new-folder");
  EXPECT_TRUE(test::waitUntil([&] { return shown("folder-kind-normal"); }, 3000));
  harness_.key(Qt::Key_Escape);
  test::drainEvents();

  // "Upload": the root window's file picker, then the chosen file goes up here.
  QFile picked(documents_.filePath(QStringLiteral("holiday.txt")));
  ASSERT_TRUE(picked.open(QIODevice::WriteOnly));
  picked.write("sunny");
  picked.close();
  // The test plays the root window: it is connected before the menu is used and answers each
  // request under the id it came with. The handler refers to locals of this test, so no request
  // may come after the body ends.
  PickerRequests& picker = graph_->files().pickerRequests();
  QObject::connect(&picker, &PickerRequests::filesRequested, &picker, [&](int id) {
    picker.answerFiles(id, {QVariantMap{{QStringLiteral("path"), picked.fileName()},
                                        {QStringLiteral("name"), QStringLiteral("holiday.txt")}}});
  });
  // The prompt closed by Escape has to be gone first, or the next menu would open while it is
  // still on screen.
  ASSERT_TRUE(test::waitUntil([&] { return !shown("folder-kind-normal"); }, 3000));
  call("addMenu");
  tap("files-add-upload");
  // The upload goes on after the tap returns, so the test waits for the request to arrive before
  // it reads the header.
  ASSERT_TRUE(test::waitUntil([&] { return !nas_->server().requests("POST", "/api/v1/files/upload").empty(); }, 3000));
  EXPECT_EQ(nas_->server().requests("POST", "/api/v1/files/upload").front().header("X-Filename"), "holiday.txt");
}

// One row of the gate test. The fields up to unlockChoosesSetup are copied into the fixture's
// flags, the rest is what must come of them. All have defaults, so a row names only what differs
// from a locked account without keys.
struct GateCase {
  const char* name;
  bool unlocked = false;
  bool keysFail = false;
  bool hasKeys = false;
  bool setupCompletes = false;
  bool unlockOpens = false;
  bool unlockChoosesSetup = false;
  // Expected:
  bool dialog = false;
  // Exact counts, so a dialog opened once too often fails the row as well.
  int setups = 0;
  int unlockDialogs = 0;
  const char* notice = "";
};

// The encrypted prompt's gate, reached from inside an encrypted folder (no kind
// choice), then the "New encrypted folder" dialog and its create.
TEST_F(FilePanelsPageTest, InsideAnEncryptedFolderTheGateDecidesWhetherTheNameIsAsked) {
  // The last row traced: the encryption is locked and keys exist, so the unlock dialog opens once;
  // it answers that set-up was chosen, so set-up opens once; that completes, so the name is asked
  // although the encryption still reports locked. In the row with unreadable keys the failed read
  // ends the flow with its notice, before either dialog.
  const std::vector<GateCase> cases = {
      {.name = "unlocked", .unlocked = true, .dialog = true},
      {.name = "keys unreadable", .keysFail = true, .notice = "You do not have permission to do that."},
      {.name = "not set up, set-up left", .setups = 1},
      {.name = "not set up, set up there", .setupCompletes = true, .dialog = true, .setups = 1},
      {.name = "locked, unlock cancelled", .hasKeys = true, .unlockDialogs = 1},
      {.name = "locked, unlocked", .hasKeys = true, .unlockOpens = true, .dialog = true, .unlockDialogs = 1},
      {.name = "locked, set-up chosen and done",
       .hasKeys = true,
       .setupCompletes = true,
       .unlockChoosesSetup = true,
       .dialog = true,
       .setups = 1,
       .unlockDialogs = 1},
  };
  ASSERT_TRUE(load());
  run(files().openFolder(QStringLiteral("vault")));
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one fixture, so each sets every flag itself and takes nothing over from the
    // row before.
    encryption_->open = c.unlocked;
    keysFail_ = c.keysFail;
    hasKeys_ = c.hasKeys;
    setupCompletes_ = c.setupCompletes;
    unlockOpens_ = c.unlockOpens;
    unlockChoosesSetup_ = c.unlockChoosesSetup;
    setups_ = unlockDialogs_ = 0;
    notices().clearAll();
    // The counter runs on over the rows, so the create is checked against its value at the start
    // of the row.
    const int created = encryption_->created;
    call("newFolder");
    test::drainEvents();
    EXPECT_FALSE(shown("folder-kind-normal"));
    // Waits long for a dialog that must come and briefly for one that must not. The counts below
    // are read after this wait, when the gate has had time to run its dialogs.
    EXPECT_EQ(test::waitUntil([&] { return shown("new-folder-field"); }, c.dialog ? 3000 : 300), c.dialog);
    EXPECT_EQ(setups_, c.setups);
    EXPECT_EQ(unlockDialogs_, c.unlockDialogs);
    EXPECT_EQ(notices().message(), QString::fromLatin1(c.notice));
    // Rows without the dialog have nothing to fill in and leave nothing open for the next row.
    if (!c.dialog) continue;
    type("new-folder-field", QStringLiteral(" Secrets "));
    tap("new-folder-create");
    EXPECT_TRUE(noticeIs(QStringLiteral("Created \"Secrets\""))) << notices().message().toStdString();
    EXPECT_EQ(encryption_->created, created + 1);
  }
  // Every folder of this test was made by the encryption, none by the plain mkdir route.
  EXPECT_EQ(mkdirs(), 0u);
}

TEST_F(FilePanelsPageTest, RenameSendsTheTrimmedNameAlsoWhenUnchanged) {
  ASSERT_TRUE(load());
  // Asks the NAS afresh at each call, so it can be used as the condition of a wait.
  const auto renames = [&] { return nas_->server().requests("PUT", "/api/v1/files/{id}/rename"); };
  QMetaObject::invokeMethod(page_, "rename", Q_ARG(QVariant, QStringLiteral("report")),
                            Q_ARG(QVariant, QStringLiteral("report.pdf")));
  ASSERT_TRUE(test::waitUntil([&] { return shown("rename-field"); }, 3000));
  // The field starts with the current name, so saving at once sends that name unchanged, and the
  // request is still expected.
  EXPECT_EQ(item("rename-field")->property("text").toString(), QStringLiteral("report.pdf"));
  tap("rename-save");
  ASSERT_TRUE(test::waitUntil([&] { return renames().size() == 1; }, 3000));
  EXPECT_EQ(renames().back().json().value("name", ""), "report.pdf");

  QMetaObject::invokeMethod(page_, "rename", Q_ARG(QVariant, QStringLiteral("report")),
                            Q_ARG(QVariant, QStringLiteral("report.pdf")));
  // The first rename kept the name, so the dialog is opened with "report.pdf" again. The spaces at
  // both ends go, the one inside stays.
  type("rename-field", QStringLiteral("  Q3 report.pdf "));
  tap("rename-save");
  ASSERT_TRUE(test::waitUntil([&] { return renames().size() == 2; }, 3000));
  EXPECT_EQ(renames().back().json().value("name", ""), "Q3 report.pdf");
  // Checks the stored entry as well as the request, so the rename has really taken effect on the
  // NAS.
  EXPECT_EQ(fk::entryOf(*nas_, "report")->name, "Q3 report.pdf");
}

TEST_F(FilePanelsPageTest, APromptWhosePageWentSendsAndShowsNothing) {
  ASSERT_TRUE(load());
  askNormalFolder();
  type("new-folder-field", QStringLiteral("Late"));
  QQuickItem* create = item("new-folder-create");
  ASSERT_NE(create, nullptr);
  // Taken while the button still exists. After the page has gone the item may be deleted, so the
  // click below uses this point and not the pointer.
  const QPointF at = harness_.at(create, create->width() / 2, create->height() / 2);
  // Navigation: the page (and its actions) go while the dialog is up.
  page_->setProperty("shown", false);
  test::drainEvents();
  // The root's actions follow the loader's item, so null here confirms that the page was unloaded
  // before the click.
  ASSERT_EQ(page_->property("actions").value<QObject*>(), nullptr);
  harness_.click(at);
  test::drainEvents();
  EXPECT_FALSE(test::waitUntil([&] { return mkdirs() > 0; }, 300));
  EXPECT_FALSE(notices().showing());
}

// The graph builds a fresh details controller per entry and the permissions editor
// of a folder; Open, Share and the role go to their seams.
TEST_F(FilePanelsPageTest, EachEntryGetsItsOwnDetailsAndAFolderItsPermissions) {
  ASSERT_TRUE(load());
  // Gives null when the page returns no controller, as for an unknown id, so callers check the
  // pointer before they use it.
  const auto details = [&](const char* id) {
    QVariant made;
    QMetaObject::invokeMethod(page_, "details", Q_RETURN_ARG(QVariant, made), Q_ARG(QVariant, QString::fromLatin1(id)));
    return qobject_cast<DetailsController*>(made.value<QObject*>());
  };
  DetailsController* report = details("report");
  DetailsController* again = details("report");
  ASSERT_NE(report, nullptr);
  EXPECT_NE(again, report);
  // The page is the QObject parent, so the controllers are deleted with it when the user navigates
  // away.
  EXPECT_EQ(report->parent(), page_->property("page").value<QObject*>());
  EXPECT_EQ(details("no-such-entry"), nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return !report->versionsLoading() && !again->versionsLoading(); }, 3000));
  // One request from each of the two controllers: they share no loaded versions.
  EXPECT_EQ(nas_->server().requests("GET", "/api/v1/files/{id}/versions").size(), 2u);
  EXPECT_EQ(report->typeText(), QStringLiteral("application/pdf"));
  EXPECT_TRUE(report->folderAllowsSharing());
  EXPECT_FALSE(report->hasShares());

  report->open();
  report->share();
  EXPECT_EQ(opened_, std::vector<QString>{QStringLiteral("report@active")});
  EXPECT_EQ(shared_, std::vector<QString>{QStringLiteral("link:report:report.pdf-")});
  DetailsController* docs = details("docs");
  // A folder is shared with a member, a file by link; the seam that was called shows which way was
  // taken.
  docs->share();
  EXPECT_EQ(shared_.back(), QStringLiteral("member:docs:Docs"));
  docs->open();
  // Opening a folder browses into it instead of going to the open seam. The wait is for the
  // content of Docs, as the listing arrives later.
  ASSERT_TRUE(test::waitUntil([&] { return files().entryById(QStringLiteral("notes")) != nullptr; }, 3000));
  EXPECT_EQ(files().state().currentFolderId, QStringLiteral("docs"));

  role_ = QStringLiteral("guest");
  DetailsController* notes = details("notes");
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->role(), QStringLiteral("guest"));

  QVariant made;
  QMetaObject::invokeMethod(page_, "aclEditor", Q_RETURN_ARG(QVariant, made), Q_ARG(QVariant, QStringLiteral("docs")));
  auto* acl = qobject_cast<AclEditorController*>(made.value<QObject*>());
  ASSERT_NE(acl, nullptr);
  // Waits only for the loading to end, so a failed load shows up at once in the next check instead
  // of as a timeout.
  ASSERT_TRUE(test::waitUntil([&] { return acl->status() != QLatin1String("loading"); }, 3000));
  EXPECT_EQ(acl->status(), QStringLiteral("ready"));
  // Every member but administrators: the owner and the member.
  ASSERT_EQ(acl->rows().size(), 2);
  EXPECT_EQ(acl->rows().back().entry.userId, QString::fromStdString(member_));
  // The editor listens to the graph's event stream: a change of this folder reloads it.
  ASSERT_TRUE(test::waitUntil([&] { return fk::openEventStreams(*nas_) == 1; }, 3000));
  fk::pushEvent(*nas_, {{"type", "acl:changed"}, {"data", {{"folder_id", "docs"}}}});
  // The first load came with the editor, the second from the event.
  EXPECT_TRUE(test::waitUntil([&] { return acl->loads() == 2; }, 3000));
}

// Restore through the graph: the NAS restores, the browser's folder reloads, the
// versions are fetched again.
TEST_F(FilePanelsPageTest, RestoreReloadsTheBrowsedFolderAndTheVersions) {
  // Putting the same id again with versions 2 and 3 gives the report a history to restore from. It
  // happens before the details are made, so their first load already sees it.
  for (int64_t v = 2; v <= 3; ++v)
    fk::putEntry(*nas_,
                 {.id = "report", .name = "report.pdf", .parentId = fk::kDefaultRootId, .sizeBytes = 11, .version = v},
                 std::string("report-body"));
  ASSERT_TRUE(load());
  QVariant made;
  QMetaObject::invokeMethod(page_, "details", Q_RETURN_ARG(QVariant, made), Q_ARG(QVariant, QStringLiteral("report")));
  auto* report = qobject_cast<DetailsController*>(made.value<QObject*>());
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return !report->versionsLoading(); }, 3000));
  // Adds up the three routes a listing can use, so the test doesn't depend on which one the reload
  // takes.
  const auto listings = [&] {
    size_t n = 0;
    for (const char* route : {fk::kFilesRoute, fk::kFilesRootRoute, fk::kFilesBrowseRoute})
      n += nas_->server().requests("GET", route).size();
    return n;
  };
  // Opening the drive has already listed the folder, so only requests beyond this count speak for
  // the reload.
  const size_t before = listings();
  report->restore(3);
  // The first load came with the controller and the second follows the restore. Waiting for both
  // conditions avoids reading the state in the middle of the second load.
  ASSERT_TRUE(test::waitUntil([&] { return report->versionLoads() == 2 && !report->versionsLoading(); }, 3000));
  EXPECT_EQ(nas_->server().requests("POST", "/api/v1/files/{id}/versions/{number}/restore").size(), 1u);
  EXPECT_GT(listings(), before);
}

// Saving from the entry menu: the documents folder below desktop widths, the root
// window's picker at desktop widths (none when it is cancelled).
TEST_F(FilePanelsPageTest, SaveEntryChoosesTheFolderByTheWindowWidth) {
  // 900 is below the desktop width, so the save asks nobody and goes to the documents folder; the
  // resize to 1280 further down brings in the picker.
  ASSERT_TRUE(load(900, 700));
  auto* actions = page_->property("actions").value<FileActions*>();
  ASSERT_NE(actions, nullptr);
  int asked = 0;
  actions->saveEntry(QStringLiteral("report"));
  EXPECT_TRUE(noticeIs(QStringLiteral("Saved to ") + documents_.path() + QStringLiteral("/report.pdf")))
      << notices().message().toStdString();
  QFile saved(documents_.filePath(QStringLiteral("report.pdf")));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("report-body"));
  // An encrypted file goes through the encryption's decryption, not the raw download.
  encryption_->open = true;
  // Lists the folder again with the encryption open, so the save works on an entry read in that
  // state.
  run(files().refreshFolder());
  actions->saveEntry(QStringLiteral("sealed"));
  EXPECT_TRUE(noticeIs(QStringLiteral("Saved to ") + documents_.path() + QStringLiteral("/diary.txt")))
      << notices().message().toStdString();
  QFile plain(documents_.filePath(QStringLiteral("diary.txt")));
  ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
  // The NAS holds "sealed bytes" for this file, so this text can only come from the decryption
  // seam.
  EXPECT_EQ(plain.readAll(), QByteArray("plain text of diary.txt"));

  page_->window()->resize(1280, 800);
  test::drainEvents();
  QTemporaryDir chosen;
  // The handler reads this by reference at each request: a path is a chosen folder, and after
  // reset() the same handler answers as a cancelled picker.
  std::optional<QString> answer = chosen.path();
  PickerRequests& picker = graph_->files().pickerRequests();
  QObject::connect(&picker, &PickerRequests::directoryRequested, &picker, [&](int id) {
    ++asked;
    // An invalid QVariant stands for a cancelled choice; the request is answered all the same, so
    // the waiting save can end.
    picker.answerDirectory(id, answer ? QVariant(*answer) : QVariant());
  });
  notices().clearAll();
  actions->saveEntry(QStringLiteral("report"));
  EXPECT_TRUE(noticeIs(QStringLiteral("Saved to ") + chosen.path() + QStringLiteral("/report.pdf")))
      << notices().message().toStdString();
  EXPECT_EQ(asked, 1);
  answer.reset();
  notices().clearAll();
  actions->saveEntry(QStringLiteral("report"));
  // Makes sure that the picker was really asked a second time; otherwise the missing notice below
  // would prove nothing.
  ASSERT_TRUE(test::waitUntil([&] { return asked == 2; }, 3000));
  test::drainEvents();
  EXPECT_FALSE(notices().showing());
  // One file, from the first save. The cancelled one added nothing, not even a copy under another
  // name.
  EXPECT_EQ(QDir(chosen.path()).entryList(QDir::Files), QStringList{QStringLiteral("report.pdf")});
}

// Hands the test parameter to the fixture as theme mode, so the harness starts in that theme and
// no animated change has to be waited for.
class FilePanelsScreenshots : public FilePanelsPageTest, public ::testing::WithParamInterface<int> {
public:
  FilePanelsScreenshots() : FilePanelsPageTest(GetParam()) {}
};

TEST_P(FilePanelsScreenshots, TheAddMenu) {
  ASSERT_TRUE(load(900, 700));
  QVariant sheet;
  QMetaObject::invokeMethod(page_, "addMenu", Q_RETURN_ARG(QVariant, sheet));
  QObject* modal = sheet.value<QObject*>();
  ASSERT_NE(modal, nullptr);
  // The page returns the sheet itself, so the test can wait until it is fully open; an earlier
  // shot could catch it while opening.
  ASSERT_TRUE(test::waitUntil([&] { return modal->property("opened").toBool(); }, 3000));
  harness_.frame();
  EXPECT_FALSE(
      harness_.saveScreenshot(QStringLiteral("files_add_menu") + (GetParam() == 1 ? "_light" : "_dark")).isEmpty());
}

// Runs the test once per theme, which saves files_add_menu_light and files_add_menu_dark.
INSTANTIATE_TEST_SUITE_P(Themes, FilePanelsScreenshots, ::testing::Values(1, 2));

}  // namespace
}  // namespace lk
