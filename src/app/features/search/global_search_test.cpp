/*
 * Runs the search controller against a fake NAS over a real client and repository, with virtual
 * time in place of the clock. A test sets a query, advances the timers past the wait, then calls
 * settle to let the answer arrive before it looks at the state or at the requests the server
 * recorded. Faults set on the search route hold an answer back or make it fail. The last two tests
 * call the free scope and target functions directly and need no server.
 */
#include "features/search/global_search.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "fakes/fake_nas.h"
#include "fakes/file_api_routes.h"
#include "core/http/http_interceptor.h"
#include "features/files/files_repository.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

// Counts the answers the client received.
class AnswerCounter final : public HttpInterceptor {
public:
  // Lets a test wait for an answer that must leave the controller's state unchanged and so gives
  // no other sign of its arrival.
  int count = 0;
  QCoro::Task<InterceptorAction> onResponse(HttpResponse&, HttpClient&) override {
    ++count;
    co_return InterceptorAction::next();
  }
};

class GlobalSearchTest : public ::testing::Test {
protected:
  // Two names contain "report", one inside docs and one at the root, so an unscoped search for it
  // finds r1 and r2.
  void SetUp() override {
    fakes::installFileApiRoutes(nas);
    fakes::putEntry(nas, {.id = "docs", .name = "Docs", .parentId = fakes::kDefaultRootId, .isDir = true});
    fakes::putEntry(nas, {.id = "r1", .name = "report.pdf", .parentId = "docs"});
    fakes::putEntry(nas, {.id = "r2", .name = "old report.txt", .parentId = fakes::kDefaultRootId});
    const auto user = nas.addUser("owner@example.test", "Owner", "owner");
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(user.id).accessToken, timers);
    client->addInterceptor(answers);
    std::shared_ptr<HttpClient> active = client;
    repository = std::make_shared<FilesRepository>(
        [active] { return active; },
        [](const std::optional<QString>&) -> Uploader& { throw std::logic_error("no uploads here"); }, timers);
    controller = std::make_unique<GlobalSearchController>([this] { return repository; }, timers);
  }
  void TearDown() override {
    // Answers still held are let go first; the controller then goes before the client its searches
    // use is closed.
    nas.server().release("*", "*");
    controller.reset();
    test::drainEvents();
    client->close();
  }

  int searches() const { return nas.server().requestCount("GET", fakes::kFilesSearchRoute); }
  fakes::HttpRequest lastSearch() const { return nas.server().requests("GET", fakes::kFilesSearchRoute).back(); }
  const GlobalSearchState& state() const { return controller->state(); }
  // Sorted, so expectations do not depend on the order the server lists hits in.
  QStringList hitIds() const {
    QStringList ids;
    for (const FileEntry& e : state().results) ids << e.id;
    ids.sort();
    return ids;
  }
  // Call it only after advancing the timers past the wait: virtual time does not move by itself,
  // and searching stays true until a run ends.
  void settle() {
    ASSERT_TRUE(test::waitUntil([this] { return !state().searching; }));
    test::drainEvents();
  }
  // Enters the text one character at a time. The 120 ms between keys is shorter than the 300 ms
  // wait, so each key restarts it; 180 ms remain after the last one.
  void type(const QString& text, const QString& folder = QString()) {
    for (qsizetype i = 1; i <= text.size(); ++i) {
      controller->setQuery(text.left(i), folder);
      timers.advance(120);
    }
  }

  // Declared first and so destroyed last, after the client, repository and controller that were
  // given it.
  test::VirtualTimerSource timers;
  fakes::FakeNas nas;
  std::shared_ptr<AnswerCounter> answers = std::make_shared<AnswerCounter>();
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<FilesRepository> repository;
  std::unique_ptr<GlobalSearchController> controller;
};

TEST_F(GlobalSearchTest, TypingSendsOneTrimmedSearch300msAfterTheLastKey) {
  type(QStringLiteral("  report "));
  // 120 ms of the wait have passed since the last key.
  EXPECT_EQ(searches(), 0);
  EXPECT_TRUE(state().searching);
  EXPECT_EQ(state().query, QStringLiteral("  report "));
  // 120 + 179 = 299 ms since the last key, one short of the wait; the next single millisecond
  // completes it.
  timers.advance(179);
  test::drainEvents();
  EXPECT_EQ(searches(), 0);
  timers.advance(1);
  settle();
  ASSERT_EQ(searches(), 1);
  const fakes::HttpRequest sent = lastSearch();
  EXPECT_EQ(sent.queryValue("q"), "report");
  // Without a scope the parameter is left out altogether, not sent empty.
  EXPECT_FALSE(sent.queryValue("folder_id"));
  EXPECT_EQ(sent.queryValue("limit"), "50");
  EXPECT_EQ(sent.queryValue("offset"), "0");
  EXPECT_EQ(hitIds(), (QStringList{"r1", "r2"}));
  EXPECT_EQ(state().query, QStringLiteral("  report "));
  EXPECT_EQ(timers.pendingCount(), 0);
}

TEST_F(GlobalSearchTest, ANewSearchKeepsTheOldResultsUntilItLands) {
  controller->setQuery(QStringLiteral("report"), QString());
  timers.advance(300);
  settle();
  ASSERT_EQ(state().results.size(), 2);
  controller->setQuery(QStringLiteral("report.p"), QString());
  EXPECT_TRUE(state().searching);
  EXPECT_EQ(state().results.size(), 2);
  timers.advance(300);
  settle();
  // "report.p" matches report.pdf but not "old report.txt", so the new hits differ from the old
  // ones.
  EXPECT_EQ(hitIds(), (QStringList{"r1"}));
}

TEST_F(GlobalSearchTest, ClearingWhileAnAnswerIsHeldRestoresTheInitialStateAndDropsTheAnswer) {
  fakes::Fault hold;
  hold.hold = true;
  nas.server().setFault("GET", fakes::kFilesSearchRoute, hold);
  controller->setQuery(QStringLiteral("report"), QString());
  timers.advance(300);
  // The request must have reached the server before the field is cleared, otherwise there would be
  // no late answer to drop.
  ASSERT_TRUE(test::waitUntil([this] { return nas.server().heldCount("GET", fakes::kFilesSearchRoute) == 1; }));

  // Spaces trim to nothing, so this takes the clearing path at once, with no wait.
  controller->setQuery(QStringLiteral("   "), QString());
  EXPECT_FALSE(state().searching);
  EXPECT_EQ(state().query, QString());
  EXPECT_TRUE(state().results.isEmpty());

  // The held answer (two hits) arrives after the clearing and changes nothing.
  int changes = 0;
  // Connected after the clearing, whose own signal must not be counted.
  QObject::connect(controller.get(), &GlobalSearchController::stateChanged, [&] { ++changes; });
  nas.server().clearFaults();
  ASSERT_EQ(nas.server().release("GET", fakes::kFilesSearchRoute), 1);
  ASSERT_TRUE(test::waitUntil([this] { return answers->count == 1; }));
  test::drainEvents();
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(state().results.isEmpty());
  EXPECT_FALSE(state().searching);
}

TEST_F(GlobalSearchTest, AFailedSearchGivesNoResultsAndNoError) {
  controller->setQuery(QStringLiteral("report"), QString());
  timers.advance(300);
  settle();
  // Makes sure there are hits to lose, so the empty list below can only come from the failure.
  ASSERT_FALSE(state().results.isEmpty());
  fakes::Fault failure;
  failure.status = 500;
  failure.body = R"({"code":"INTERNAL","message":"boom"})";
  nas.server().setFault("GET", fakes::kFilesSearchRoute, failure);
  // The added space changes the query as shown but not the trimmed text that is sent.
  controller->setQuery(QStringLiteral("report "), QString());
  timers.advance(300);
  settle();
  EXPECT_TRUE(state().results.isEmpty());
  EXPECT_EQ(state().query, QStringLiteral("report "));
}

// In a query string a bare "+" reads as a space and "&" starts the next parameter, so this text
// arrives whole only if it is percent-encoded.
TEST_F(GlobalSearchTest, QueryTextAndFolderArriveWholeAsTyped) {
  fakes::putEntry(nas, {.id = "c1", .name = "c++ & co notes", .parentId = "docs"});
  controller->setQuery(QStringLiteral("c++ & co"), QStringLiteral("docs"));
  timers.advance(300);
  settle();
  ASSERT_EQ(searches(), 1);
  EXPECT_EQ(lastSearch().queryValue("q"), "c++ & co");
  EXPECT_EQ(lastSearch().queryValue("folder_id"), "docs");
  EXPECT_EQ(hitIds(), (QStringList{"c1"}));
}

TEST(GlobalSearchScope, FolderPagesScopeToTheBrowsersFolder) {
  struct Case {
    const char* path;
    const char* currentFolder;
    std::optional<QString> scope;
  };
  // The path is tested before the folder: f7 counts under /files/ but not on / or /media, while
  // "root" and "" give no scope even there.
  const Case cases[] = {
      {"/files/folder", "f7", QStringLiteral("f7")},
      {"/files/browse/d1", "root", std::nullopt},
      {"/files/browse/d1", "", std::nullopt},
      {"/", "f7", std::nullopt},
      {"/files", "f7", std::nullopt},  // /files?nas=x has the path /files
      {"/media", "f7", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(searchScopeFolderId(QString::fromLatin1(c.path), QString::fromLatin1(c.currentFolder)), c.scope)
        << c.path << " " << c.currentFolder;
  }
}

TEST(GlobalSearchScope, AHitLeadsToItselfWhenAFolderElseToItsParent) {
  FileEntry folder;
  folder.id = QStringLiteral("d1");
  folder.type = EntryType::folder;
  folder.parentId = QStringLiteral("p");
  // Its type is left at the default, which must count as a file for the parent to be chosen.
  FileEntry file;
  file.id = QStringLiteral("f1");
  file.parentId = QStringLiteral("p");
  FileEntry orphan;
  orphan.id = QStringLiteral("f2");
  EXPECT_EQ(searchHitTarget(folder), QStringLiteral("d1"));
  EXPECT_EQ(searchHitTarget(file), QStringLiteral("p"));
  EXPECT_EQ(searchHitTarget(orphan), std::nullopt);
}

}  // namespace
}  // namespace lk
