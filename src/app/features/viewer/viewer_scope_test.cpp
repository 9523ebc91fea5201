/*
 * Tests the way from a published scope to the entry or error text a viewer shows. The first tests
 * cover the controller and the functions that read a scope. The fixture then resolves ids against
 * a real registry and a fake NAS fetch that counts its calls, so a test can prove that no request
 * was made. The last ones follow the watcher through scope changes and check the error texts.
 */
#include "features/viewer/viewer_scope.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/api/api_exception.h"
#include "core/utils/json/json_read.h"
#include "features/open/local/local_open_plan.h"
#include "features/viewer/viewer_entry.h"
#include "features/viewer/viewer_error.h"
#include "support/test_support.h"

namespace lk {
namespace {

FileEntry entry(const QString& id, const QString& name = QStringLiteral("a.jpg")) {
  FileEntry e;
  e.id = id;
  e.name = name;
  return e;
}

// Joins id and name, as in "1=new.jpg", so one list comparison checks order, identity and content
// together.
QStringList names(const ViewerScope& scope) {
  QStringList out;
  for (const FileEntry& f : scope.files) out << f.id + "=" + f.name;
  return out;
}

TEST(ViewerScope, SetPublishesAndReturnsTheNewScope) {
  ViewerScopeController controller;
  // The spy is attached before the first set(), so it counts every publication from the start.
  QSignalSpy changed(&controller, &ViewerScopeController::scopeChanged);
  EXPECT_FALSE(controller.scope());
  const ViewerScope made = controller.set({entry("1"), entry("2")}, 1, QStringLiteral("nas-b"));
  EXPECT_EQ(changed.count(), 1);
  ASSERT_TRUE(controller.scope());
  EXPECT_EQ(names(*controller.scope()), names(made));
  EXPECT_EQ(made.index, 1);
  EXPECT_EQ(made.nasId, QStringLiteral("nas-b"));
  EXPECT_TRUE(made.localSources.isEmpty());
}

// The count of signals matters as much as the content here: nothing without a scope, then one for
// each call, matching or not.
TEST(ViewerScope, ReplaceItemReplacesEveryMatchKeepsTheRestAndAlwaysPublishes) {
  ViewerScopeController controller;
  QSignalSpy changed(&controller, &ViewerScopeController::scopeChanged);
  controller.replaceItem(entry("1"));  // no scope: ignored
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FALSE(controller.scope());

  const QHash<QString, LocalSource> sources{{"local:ab", LocalSource{"/p.jpg", std::nullopt, std::nullopt}}};
  // Id "1" stands at both ends, so a replacement that stopped at the first match would leave the
  // third file as "1=a.jpg".
  controller.set({entry("1"), entry("2"), entry("1")}, 2, QStringLiteral("nas-b"), sources);
  controller.replaceItem(entry("1", "new.jpg"));
  // One signal came from set() and one from replaceItem().
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(names(*controller.scope()), (QStringList{"1=new.jpg", "2=a.jpg", "1=new.jpg"}));
  EXPECT_EQ(controller.scope()->index, 2);
  EXPECT_EQ(controller.scope()->nasId, QStringLiteral("nas-b"));
  EXPECT_EQ(controller.scope()->localSources, sources);

  // No file has id "9": the list stays the same, yet the count rises to 3.
  controller.replaceItem(entry("9", "other.jpg"));
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(names(*controller.scope()), (QStringList{"1=new.jpg", "2=a.jpg", "1=new.jpg"}));
}

// The readers take plain scopes, so no controller is needed. One source has a path and the other
// only a URL, which separates "not known" from "known but without a path".
TEST(ViewerScope, ReadersAnswerOnlyForFilesTheScopeHolds) {
  const ViewerScope withNas{{entry("1")},
                            0,
                            QStringLiteral("nas-b"),
                            {{"local:ab", LocalSource{"/home/ana/p.jpg", std::nullopt, std::nullopt}},
                             {"local:cd", LocalSource{std::nullopt, QUrl("content://x/1"), std::nullopt}}}};
  const ViewerScope withoutNas{{entry("1")}, 0, std::nullopt, {}};
  EXPECT_EQ(scopedNasId(withNas, "1"), QStringLiteral("nas-b"));
  // The scope's NAS is not lent to a file it does not hold.
  EXPECT_EQ(scopedNasId(withNas, "2"), std::nullopt);
  EXPECT_EQ(scopedNasId(withoutNas, "1"), std::nullopt);
  EXPECT_EQ(scopedNasId(std::nullopt, "1"), std::nullopt);

  EXPECT_EQ(localPathIn(withNas, "local:ab"), QStringLiteral("/home/ana/p.jpg"));
  EXPECT_TRUE(localSourceIn(withNas, "local:cd"));
  // The source was found just above, so only its missing path makes this none.
  EXPECT_EQ(localPathIn(withNas, "local:cd"), std::nullopt);
  EXPECT_EQ(localSourceIn(withNas, "local:ef"), std::nullopt);
  EXPECT_EQ(localSourceIn(std::nullopt, "local:ab"), std::nullopt);
}

// Takes the id by value, so the coroutine's frame owns it for as long as the task lives.
QCoro::Task<FileEntry> fetchedFromNas(QString id) { co_return entry(id, "from-nas"); }

// Resolving an entry: the fetch records what it was asked.
class ViewerEntryTest : public ::testing::Test {
protected:
  // Puts the NAS it was asked for into the entry's name, so a test can read the routing from the
  // result: "from-nas:nas-b" for a given NAS, "from-nas:active" for none. The id "gone" fails as a
  // missing file would, and as this is a coroutine the exception arrives when the task is awaited.
  static QCoro::Task<FileEntry> fetched(QString id, std::optional<QString> nasId) {
    if (id == QLatin1String("gone")) throw ApiException("NOT_FOUND_FILE", "gone");
    co_return entry(id, "from-nas:" + nasId.value_or("active"));
  }

  FileEntry resolve(const std::optional<ViewerScope>& scope, const QString& id) {
    // An ordinary lambda that counts and then hands back the task, so a request is counted as soon
    // as the fetch is called.
    FileEntryFetch fetch = [this](QString fileId, std::optional<QString> nasId) {
      ++requests;
      return fetched(std::move(fileId), std::move(nasId));
    };
    return test::runTask(resolveViewerEntry(scope, id, fetch, &registry));
  }

  LocalOpenRegistry registry;
  int requests = 0;
};

// The second id has the local prefix but neither a source nor a registry session. It still
// resolves, because the scope's files are searched before the kind of id is looked at.
TEST_F(ViewerEntryTest, TheScopeAnswersFirstWithoutARequest) {
  const ViewerScope scope{{entry("7", "seven.jpg"), entry("local:zz", "kept.jpg")}, 0, QStringLiteral("nas-b"), {}};
  EXPECT_EQ(resolve(scope, "7").name, "seven.jpg");
  EXPECT_EQ(resolve(scope, "local:zz").name, "kept.jpg");  // not even registered
  EXPECT_EQ(requests, 0);
}

// File "8" is not among the scope's files, so "nas-b" must not be used for it. The result is the
// same as with no scope at all.
TEST_F(ViewerEntryTest, ANasIdOutsideTheScopeIsReadFromTheActiveNas) {
  const ViewerScope scope{{entry("7")}, 0, QStringLiteral("nas-b"), {}};
  EXPECT_EQ(resolve(scope, "8").name, "from-nas:active");
  EXPECT_EQ(resolve(std::nullopt, "8").name, "from-nas:active");
  EXPECT_EQ(requests, 2);
  // An error from the fetch passes through unchanged and is not turned into a ViewerStateError.
  EXPECT_THROW(resolve(scope, "gone"), ApiException);
}

TEST_F(ViewerEntryTest, ALocalIdNeedsTheScopesSourceAndTheRegistrysSession) {
  const LocalSource source{"/home/ana/p.jpg", std::nullopt, std::nullopt};
  const QString token = registry.registerFile(source, "image/jpeg", {}, "p.jpg", 5);
  const QString id = "local:" + token;
  // Its file list is empty, so the entry can come only from the registry session, which the source
  // in this scope opens the way to.
  const ViewerScope knows{{}, 0, std::nullopt, {{id, source}}};
  const ViewerScope other{{entry("1")}, 0, std::nullopt, {}};
  const ViewerScope unknownToken{{}, 0, std::nullopt, {{"local:00ff", source}}};
  EXPECT_EQ(resolve(knows, id).name, "p.jpg");

  // Each row takes away one condition. In the first two the registry still has the session but the
  // scope does not name the id; in the third the scope names an id whose token was never
  // registered.
  const struct {
    const char* name;
    std::optional<ViewerScope> scope;
    QString id;
  } failing[] = {
      {"another scope replaced it", other, id},
      {"no scope", std::nullopt, id},
      {"registry lacks the token", unknownToken, "local:00ff"},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.name);
    // Caught by hand rather than with EXPECT_THROW, because the message is checked as well. An
    // exception of another type leaves the loop and fails the test.
    try {
      resolve(c.scope, c.id);
      ADD_FAILURE() << "resolved";
    } catch (const ViewerStateError& error) {
      EXPECT_STREQ(error.what(), "This file is no longer open");
    }
  }
  // A local id that cannot be resolved must not fall back to the NAS.
  EXPECT_EQ(requests, 0);
}

// Runs the real chain of registry, plan, scope and entry, with a batch that mixes files the scope
// pages through with files it knows only by their source.
TEST_F(ViewerEntryTest, ABatchOfTwoPhotosAVideoAndASongOpensFromItsScope) {
  QList<QString> tokens;
  for (const auto& [path, mime] : {std::pair{"/a.jpg", "image/jpeg"}, std::pair{"/b.png", "image/png"},
                                   std::pair{"/clip.mp4", "video/mp4"}, std::pair{"/song.mp3", "audio/mpeg"}}) {
    const QString p = QString::fromLatin1(path);
    tokens << registry.registerFile(LocalSource{p, std::nullopt, std::nullopt}, mime, {}, p.mid(1), 1);
  }
  registry.setBatch(tokens);
  // Asked with the video's token, the third of four, and the plan still covers the whole batch.
  const LocalOpenPlan plan = planLocalOpen(registry.batchOf(tokens[2]));
  ViewerScopeController controller;
  const ViewerScope scope = setLocalBatchScope(controller, plan.images, plan.sources);
  // Only the two photos can be paged through, while all four files keep a source, so the song's
  // path is found although it is not in the files.
  EXPECT_EQ(scope.files.size(), 2);
  EXPECT_EQ(scope.index, 0);
  EXPECT_EQ(scope.localSources.size(), 4);
  EXPECT_EQ(localPathIn(scope, "local:" + tokens[3]), QStringLiteral("/song.mp3"));
  // The video is no image: it is found through its source and the registry.
  EXPECT_EQ(resolve(controller.scope(), "local:" + tokens[2]).name, "clip.mp4");
  EXPECT_EQ(requests, 0);
}

// Starts without a scope, so the first resolution fails, and each later change must replace that
// outcome without a new watcher.
TEST(ViewerEntryWatcher, ResolvesAgainOnEveryScopeChange) {
  ViewerScopeController controller;
  LocalOpenRegistry registry;
  int requests = 0;
  FileEntryFetch fetch = [&requests](QString id, std::optional<QString>) -> QCoro::Task<FileEntry> {
    ++requests;
    return fetchedFromNas(std::move(id));
  };
  ViewerEntryWatcher watcher(QStringLiteral("local:00"), controller, fetch, &registry);
  const auto settle = [&watcher] {
    // Pumps the event loop until loading ends, for at most 20 rounds, so a resolution that never
    // finishes fails the test instead of hanging it. A scope change sets loading within the signal
    // itself, so calling this right after set() does not return too early.
    for (int i = 0; i < 20 && watcher.isLoading(); ++i) QCoreApplication::processEvents();
  };
  settle();
  ASSERT_FALSE(watcher.isLoading());
  EXPECT_FALSE(watcher.entry());
  EXPECT_EQ(describeViewerError(watcher.error()).title, "Could not open this file");

  // The same id now stands in the scope's files: the entry appears and the earlier error must be
  // gone.
  controller.set({entry("local:00", "first.jpg")}, 0);
  settle();
  ASSERT_TRUE(watcher.entry());
  EXPECT_EQ(watcher.entry()->name, "first.jpg");
  EXPECT_FALSE(watcher.error());

  controller.replaceItem(entry("local:00", "renamed.jpg"));
  settle();
  EXPECT_EQ(watcher.entry()->name, "renamed.jpg");
  // Three resolutions ran, one that failed and two answered by the scope, and none of them asked
  // the NAS.
  EXPECT_EQ(requests, 0);
}

// The two "not found" rows hold the text at the start and in the middle of the code, which fixes
// the match as "contains". A ViewerStateError, a format error and a null pointer all end in the
// same general text.
TEST(ViewerError, ChoosesIconTitleAndHintByTheErrorInOrder) {
  const struct {
    const char* name;
    std::exception_ptr error;
    const char* icon;
    const char* title;
    const char* hint;
  } cases[] = {
      {"offline", std::make_exception_ptr(NotAvailableOfflineException("x")), "cloud_off", "Not available offline",
       "This file is not saved on this device. Reconnect to the NAS to view it."},
      {"not found folder", std::make_exception_ptr(ApiException("NOT_FOUND_FOLDER", "m")), "link_off", "File not found",
       "It may have been moved or deleted from the NAS."},
      {"not found inside the code", std::make_exception_ptr(ApiException("FILE_NOT_FOUND_X", "m")), "link_off",
       "File not found", "It may have been moved or deleted from the NAS."},
      {"not connected", std::make_exception_ptr(ApiException("RUNTIME_NOT_CONNECTED", "m")), "cloud_off",
       "Could not reach the NAS", "Check that you are on the same network and try again."},
      {"state error", std::make_exception_ptr(ViewerStateError(kFileNoLongerOpen)), "error_outline",
       "Could not open this file", "Larkspen could not read or play it on this device."},
      {"format error", std::make_exception_ptr(JsonFormatError("bad")), "error_outline", "Could not open this file",
       "Larkspen could not read or play it on this device."},
      {"no error", nullptr, "error_outline", "Could not open this file",
       "Larkspen could not read or play it on this device."},
  };
  for (const auto& c : cases) {
    // The row's name marks a failure, since several rows expect the same three texts.
    SCOPED_TRACE(c.name);
    const ViewerErrorText text = describeViewerError(c.error);
    EXPECT_EQ(text.icon, QString::fromLatin1(c.icon));
    EXPECT_EQ(text.title, QString::fromLatin1(c.title));
    EXPECT_EQ(text.hint, QString::fromLatin1(c.hint));
  }
}

}  // namespace
}  // namespace lk
