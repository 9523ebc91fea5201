/*
 * Exercises the route table, the AppRoutes location builders and a real Router, with no window or
 * page loaded. The fixture hands the router a callback that returns the test's own inputs, so a
 * test first edits those inputs and then calls go, push, pop, refresh or authStateChanged to make
 * the router read them again. Results are read back from the router's stacks: the current entry's
 * page, arguments and location, and the entries kept for a branch. Tests that need a custom
 * redirect, frame scheduler, extra check or observer pass it in when the router is made.
 */
#include "app/router/router.h"

#include <QJSEngine>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "app/router/app_routes.h"
#include "core/bugreport/bug_report_navigator_observer.h"

namespace lk {
namespace {

// The phone counts as verified whatever the status is, so the status alone decides how the tests'
// redirects turn out.
AuthState withStatus(AuthStatus status) {
  AuthState state;
  state.status = status;
  state.phoneVerified = true;
  return state;
}

// Owns the router and the state its callbacks read. The router is made by the test body, not by
// the constructor, because the inputs must already hold the wanted sign-in state when the first
// location is worked out.
class RouterTest : public ::testing::Test {
protected:
  // Tests start fully signed in; a test of another state assigns inputs_.auth before it calls
  // router().
  RouterTest() { inputs_.auth = withStatus(AuthStatus::fullyAuthenticated); }

  // Fills in just the callbacks the test left empty, then builds the router. A second call in one
  // test destroys the router before it, so a reference from the first call must not be used
  // afterwards.
  Router& router(Router::Deps deps = {}) {
    // Returns the inputs as they are at the time of the call, which is why a later edit of inputs_
    // needs no new router.
    if (!deps.inputs) deps.inputs = [this] { return inputs_; };
    if (!deps.resetDashboardSelection) deps.resetDashboardSelection = [this] { ++resets_; };
    router_ = std::make_unique<Router>(std::move(deps));
    return *router_;
  }

  // Empty when there is no current entry, so a failed navigation shows up as a mismatch and not as
  // a crash.
  QString page() const { return router_->current() ? router_->current()->page() : QString(); }
  // Needs a current entry. An argument the page does not have gives an invalid QVariant, which
  // reads as an empty text or 0, so an expected empty text does not tell a missing argument from
  // an empty one.
  QVariant argument(const char* name) const { return router_->current()->arguments.value(QString::fromLatin1(name)); }
  // The locations of one branch from its root up to its top entry.
  QStringList stack(int branch) const {
    QStringList out;
    for (const RouteEntry& entry : router_->branchStack(branch)) out.append(entry.location);
    return out;
  }

  // Editing this moves nothing by itself: the router has to be asked to navigate or refresh.
  RedirectInputs inputs_;
  // Counts the router's requests to reset the dashboard selection.
  int resets_ = 0;
  // Declared last so that it is destroyed first, while the inputs and the counter its callbacks
  // refer to still exist.
  std::unique_ptr<Router> router_;
};

TEST(RouteTable, TheShellBranchesThenTheTopLevelRoutesInOrder) {
  const RouteTable& table = RouteTable::app();
  // A new route changes one of these two counts, and one inserted among the top-level routes also
  // shifts the fixed positions checked below.
  ASSERT_EQ(table.branchRoutes().size(), 9);
  const QList<const RouteDef*> top = table.topLevelRoutes();
  // Asserted, not just expected, because the checks that follow index into the list up to position
  // 36.
  ASSERT_EQ(top.size(), 49);
  EXPECT_EQ(top.first()->path, QStringLiteral("/splash"));
  EXPECT_EQ(top.at(25)->path, QStringLiteral("/login"));
  EXPECT_EQ(top.at(36)->path, QStringLiteral("/media/viewer/:id"));
  EXPECT_EQ(top.last()->path, QStringLiteral("/recovery"));
  // The shell's routes come first in the list.
  EXPECT_EQ(table.routes().first().branch, 0);
  for (int branch = 0; branch < Router::kBranchCount; ++branch) {
    // The root must exist before the checks after the loop dereference it.
    ASSERT_TRUE(table.branchRoot(branch)) << branch;
  }
  EXPECT_EQ(table.branchRoot(1)->path, QStringLiteral("/files"));
  EXPECT_EQ(table.branchRoot(3)->path, QStringLiteral("/shared-with-me"));
}

// No route is shadowed by an earlier one: every pattern, filled in, reaches itself.
TEST(RouteTable, EveryRouteIsReachedByItsOwnPath) {
  const RouteTable& table = RouteTable::app();
  for (const RouteDef& def : table.routes()) {
    QString path = def.path;
    // Puts a plain value in place of each parameter: "/media/viewer/:id" becomes
    // "/media/viewer/p1".
    path.replace(QRegularExpression(QStringLiteral(":[A-Za-z]+")), QStringLiteral("p1"));
    const auto match = table.match(RouteLocation::parse(path));
    ASSERT_TRUE(match) << path.toStdString();
    // Compares addresses, not patterns: the match has to be this very definition, so an earlier
    // route that takes the same path makes the test fail and is named in the message.
    EXPECT_EQ(match->route, &def) << path.toStdString() << " reached " << match->route->path.toStdString();
  }
  // A parameter needs a segment with text in it: the first path has no segment for the drive id,
  // the second has an empty one.
  EXPECT_FALSE(table.match(RouteLocation::parse(QStringLiteral("/files/browse"))));
  EXPECT_FALSE(table.match(RouteLocation::parse(QStringLiteral("/media/viewer/"))));
}

// A location as a helper built it, beside the literal text it must equal.
struct HelperCase {
  QString built;
  const char* expected;
};

// A "/" in a value becomes "%2F", so "../x" stays one segment, "..%2Fx". The ":" of "local:ab12"
// is left as it is, because local files are recognised by that literal prefix.
TEST(AppRoutes, BuildLocationsWithTheInsertedValuesEncoded) {
  const HelperCase cases[] = {
      {AppRoutes::filesForNasPath(QStringLiteral("nas-1")), "/files?nas=nas-1"},
      {AppRoutes::filesFolderPath(QStringLiteral("f 1")), "/files/folder?id=f%201"},
      {AppRoutes::filesBrowsePath(QStringLiteral("d1")), "/files/browse/d1"},
      {AppRoutes::filesBrowsePath(QStringLiteral("d1"), QStringLiteral("nas-2")), "/files/browse/d1?nas=nas-2"},
      {AppRoutes::filesBrowsePath(QStringLiteral("a/b?nas=x")), "/files/browse/a%2Fb%3Fnas%3Dx"},
      {AppRoutes::shareAnalyticsPath(QStringLiteral("l/1"), QStringLiteral("A&B.pdf")),
       "/shared-with-me/analytics/l%2F1?name=A%26B.pdf"},
      {AppRoutes::mediaViewerPath(QStringLiteral("local:ab12")), "/media/viewer/local:ab12"},
      {AppRoutes::mediaVideoPath(QStringLiteral("../x")), "/media/video/..%2Fx"},
      {AppRoutes::mediaAudioPath(QStringLiteral("a+b")), "/media/audio/a%2Bb"},
      {AppRoutes::mediaPdfPath(QStringLiteral("f#1")), "/media/pdf/f%231"},
      {AppRoutes::mediaFolderPath(QStringLiteral("m1")), "/media/folders/m1"},
      {AppRoutes::albumDetailPath(QStringLiteral("7")), "/media/albums/7"},
      {AppRoutes::bugReportDetailPath(QStringLiteral("r&1")), "/settings/admin/bugreports/r%261"},
  };
  for (const HelperCase& c : cases) EXPECT_EQ(c.built, QString::fromLatin1(c.expected));
}

// A NAS-supplied id reaches the page as it was, never as extra segments or a query.
TEST_F(RouterTest, InsertedIdsComeBackDecodedAndAddNothing) {
  Router& r = router();
  // Mixes a path separator, query characters, a space, a "+" that must not come back as a space,
  // and a final "%" that must not be read as the start of an escape.
  const QString hostile = QStringLiteral("a/b?nas=evil&x=1 +%");
  // Without encoding, the NAS id would end at "n" and add a second nas parameter.
  r.go(AppRoutes::filesBrowsePath(hostile, QStringLiteral("n&nas=2")));
  ASSERT_EQ(page(), QStringLiteral("FilesScreen"));
  EXPECT_EQ(argument("driveId").toString(), hostile);
  EXPECT_EQ(argument("nasId").toString(), QStringLiteral("n&nas=2"));

  r.go(AppRoutes::filesFolderPath(QStringLiteral("x&nas=evil")));
  EXPECT_EQ(argument("folderId").toString(), QStringLiteral("x&nas=evil"));
  // Had the "&" got through, the query would hold a nas entry of its own.
  EXPECT_TRUE(argument("query").toMap().value(QStringLiteral("nas")).isNull());

  // The dots are data, not steps up the path: the location still matches the PDF route, and the id
  // is decoded after that.
  r.go(AppRoutes::mediaPdfPath(QStringLiteral("../../recovery")));
  EXPECT_EQ(page(), QStringLiteral("PdfViewerScreen"));
  EXPECT_EQ(argument("id").toString(), QStringLiteral("../../recovery"));
}

// Pages build locations through the router's invokables: from the QML engine's side a
// hostile id comes out exactly as AppRoutes encodes it.
TEST_F(RouterTest, PagesGetTheLocationsAppRoutesBuilds) {
  Router& r = router();
  QJSEngine engine;
  // The fixture's unique_ptr owns the router. Without this the engine could take ownership of an
  // object that has no parent and delete it a second time.
  QJSEngine::setObjectOwnership(&r, QJSEngine::CppOwnership);
  engine.globalObject().setProperty(QStringLiteral("router"), engine.newQObject(&r));
  const QString hostile = QStringLiteral("a/b?c#d% e");
  // The id is passed as a variable and not pasted into the script text, so its characters reach
  // the invokable unchanged.
  engine.globalObject().setProperty(QStringLiteral("id"), hostile);
  // Ties the encoding to a literal once, since the cases below merely compare the invokables with
  // AppRoutes.
  EXPECT_EQ(AppRoutes::mediaVideoPath(hostile), QStringLiteral("/media/video/a%2Fb%3Fc%23d%25%20e"));

  struct Case {
    const char* call;
    QString expected;
  };
  // An empty NAS id from script must give the same location as leaving it out, with no nas query.
  const Case cases[] = {
      {"router.filesForNasPath(id)", AppRoutes::filesForNasPath(hostile)},
      {"router.filesFolderPath(id)", AppRoutes::filesFolderPath(hostile)},
      {"router.filesBrowsePath(id)", AppRoutes::filesBrowsePath(hostile)},
      {"router.filesBrowsePath(id, '')", AppRoutes::filesBrowsePath(hostile)},
      {"router.filesBrowsePath(id, id)", AppRoutes::filesBrowsePath(hostile, hostile)},
      {"router.mediaViewerPath(id)", AppRoutes::mediaViewerPath(hostile)},
      {"router.mediaVideoPath(id)", AppRoutes::mediaVideoPath(hostile)},
      {"router.mediaAudioPath(id)", AppRoutes::mediaAudioPath(hostile)},
      {"router.mediaPdfPath(id)", AppRoutes::mediaPdfPath(hostile)},
      {"router.mediaFolderPath(id)", AppRoutes::mediaFolderPath(hostile)},
      {"router.albumDetailPath(id)", AppRoutes::albumDetailPath(hostile)},
      {"router.bugReportDetailPath(id)", AppRoutes::bugReportDetailPath(hostile)},
  };
  for (const Case& c : cases) {
    const QJSValue built = engine.evaluate(QString::fromLatin1(c.call));
    // A script error comes back as a value; stopping here reports its text instead of a puzzling
    // mismatch.
    ASSERT_FALSE(built.isError()) << c.call << ": " << built.toString().toStdString();
    EXPECT_EQ(built.toString(), c.expected) << c.call;
  }
}

// The redirect and the matching both read the path as typed: an encoded "/" or ":"
// neither makes a share link or a local file of a location nor opens a page.
TEST_F(RouterTest, EncodedSeparatorsBypassNoRedirect) {
  inputs_.auth = AuthState::initial();
  Router& r = router();
  // Decoded too early, these would read "/s/x", "/open/local/x", "/media/viewer/local:ab12" and
  // "/files". Landing on the splash page shows that none was let past the sign-in redirect.
  for (const char* location : {"/s%2Fx", "/open%2Flocal/x", "/media/viewer/local%3Aab12", "/fil%65s"}) {
    r.go(QString::fromLatin1(location));
    EXPECT_EQ(r.location(), QStringLiteral("/splash")) << location;
  }
  inputs_.auth = withStatus(AuthStatus::fullyAuthenticated);
  // Signed in, the redirect no longer steps in, so this shows the matching alone: "%65" is an "e",
  // yet the path is not taken for "/files".
  r.go(QStringLiteral("/fil%65s"));
  EXPECT_EQ(r.current()->kind, RouteEntry::Kind::error);
}

TEST_F(RouterTest, FilesRoutesReadTheirLabelsAndQueries) {
  Router& r = router();
  r.go(QStringLiteral("/files/browse/d1"));
  EXPECT_EQ(page(), QStringLiteral("FilesScreen"));
  EXPECT_EQ(argument("label").toString(), QStringLiteral("Drive"));
  EXPECT_EQ(argument("driveId").toString(), QStringLiteral("d1"));
  EXPECT_EQ(argument("nasId").toString(), QString());
  // Going straight to a nested location also puts the branch's root below it, so there is a page
  // to pop back to.
  EXPECT_EQ(stack(1), (QStringList{"/files", "/files/browse/d1"}));

  // The second argument is the entry's extra; a text becomes the label.
  r.go(QStringLiteral("/files/browse/d1?nas=nas-2"), QStringLiteral("Photos"));
  EXPECT_EQ(argument("label").toString(), QStringLiteral("Photos"));
  EXPECT_EQ(argument("nasId").toString(), QStringLiteral("nas-2"));
  // Not a text: the default label.
  r.go(QStringLiteral("/files/browse/d1"), QVariantMap{{"label", "x"}});
  EXPECT_EQ(argument("label").toString(), QStringLiteral("Drive"));

  // The folder route shares its page with the browse route but has its own default label, and it
  // opens without an id.
  r.go(QStringLiteral("/files/folder"));
  EXPECT_EQ(page(), QStringLiteral("FilesScreen"));
  EXPECT_EQ(argument("label").toString(), QStringLiteral("Files"));
  EXPECT_EQ(argument("folderId").toString(), QString());
  EXPECT_EQ(argument("driveId").toString(), QString());

  r.go(QStringLiteral("/files?nas=nas-3"));
  EXPECT_EQ(page(), QStringLiteral("NasDrivesScreen"));
  EXPECT_EQ(argument("nasId").toString(), QStringLiteral("nas-3"));
}

TEST_F(RouterTest, SharedWithMeOpensTabOneOnlyForWithMe) {
  Router& r = router();
  // The tab value is compared exactly, case included: "With-me" opens tab 0.
  const std::pair<const char*, int> cases[] = {{"/shared-with-me?tab=with-me", 1},
                                               {"/shared-with-me", 0},
                                               {"/shared-with-me?tab=by-me", 0},
                                               {"/shared-with-me?tab=With-me", 0}};
  for (const auto& [location, tab] : cases) {
    r.go(QString::fromLatin1(location));
    EXPECT_EQ(page(), QStringLiteral("SharedWithMeScreen")) << location;
    EXPECT_EQ(argument("initialTab").toInt(), tab) << location;
  }
}

TEST_F(RouterTest, RoutesThatNeedAnExtraRedirectWithoutOne) {
  Router::Deps deps;
  // The check decides whether an extra is of the kind the route needs. A location typed without
  // one gives an empty map here and fails it.
  deps.extraChecks.insert(QStringLiteral("AlbumDetailArgs"),
                          [](const QVariant& extra) { return extra.toMap().contains(QStringLiteral("album")); });
  Router& r = router(std::move(deps));
  const std::pair<const char*, const char*> typed[] = {
      {"/media/albums/7", "/media/albums"},
      {"/media/folders/3", "/media"},
      // On to /backups, which the global redirect sends on to /settings.
      {"/backups/new/destination", "/settings"}};
  for (const auto& [location, landed] : typed) {
    r.go(QString::fromLatin1(location));
    EXPECT_EQ(r.location(), QString::fromLatin1(landed)) << location;
  }
  // With an accepted extra the same location stays, and the entry keeps the extra for the page.
  r.go(QStringLiteral("/media/albums/7"), QVariantMap{{"album", 7}});
  EXPECT_EQ(r.location(), QStringLiteral("/media/albums/7"));
  EXPECT_EQ(page(), QStringLiteral("AlbumDetailScreen"));
  EXPECT_EQ(r.current()->extra.toMap().value(QStringLiteral("album")).toInt(), 7);
}

TEST_F(RouterTest, ARedirectLoopEndsOnTheErrorPageAfterFiveRedirects) {
  int runs = 0;
  Router::Deps deps;
  // Stands in for the global redirect; the two pages send to each other without end.
  deps.redirect = [&runs](const RedirectInputs&, const QString& path) -> std::optional<QString> {
    ++runs;
    if (path == QStringLiteral("/login")) return QStringLiteral("/splash");
    if (path == QStringLiteral("/splash")) return QStringLiteral("/login");
    return std::nullopt;
  };
  Router& r = router(std::move(deps));
  // Making the router may already have run the redirect for its first location, so the count
  // starts again here.
  runs = 0;
  r.go(QStringLiteral("/login"));
  // The redirect past the limit has to be returned before it can be refused, hence one run more
  // than the limit.
  EXPECT_EQ(runs, Router::kRedirectLimit + 1);
  ASSERT_EQ(r.rootStack().size(), 1);
  EXPECT_EQ(r.current()->kind, RouteEntry::Kind::error);
  EXPECT_TRUE(r.current()->error.startsWith(QStringLiteral("Too many redirects: /login -> /splash")));

  // Five in a row are still allowed.
  int chain = 0;
  Router::Deps five;
  five.redirect = [&chain](const RedirectInputs&, const QString& path) -> std::optional<QString> {
    // Only "/step" paths move the counter. Starting from 0, five runs give "/step1" to "/step5"
    // and the sixth gives "/trash", which is one redirect too many.
    if (path.startsWith(QStringLiteral("/step")) && ++chain <= 5) return QStringLiteral("/step%1").arg(chain);
    if (path.startsWith(QStringLiteral("/step"))) return QStringLiteral("/trash");
    return std::nullopt;
  };
  // Replaces the fixture's router; the reference r from above is no longer valid.
  Router& r5 = router(std::move(five));
  chain = 0;
  r5.go(QStringLiteral("/step0"));
  EXPECT_EQ(r5.current()->kind, RouteEntry::Kind::error);
  // Starting from 1, the runs give "/step2" to "/step5" and then "/trash": five redirects, just
  // within the limit.
  chain = 1;
  r5.go(QStringLiteral("/step0"));
  EXPECT_EQ(r5.location(), QStringLiteral("/trash"));
}

TEST_F(RouterTest, AnUnknownLocationShowsTheErrorPage) {
  Router& r = router();
  r.go(QStringLiteral("/no/such/page"));
  ASSERT_EQ(r.current()->kind, RouteEntry::Kind::error);
  EXPECT_EQ(r.current()->error, QStringLiteral("Page not found: /no/such/page"));
}

TEST_F(RouterTest, EachBranchKeepsItsStackAndPopsAskTheGuard) {
  Router& r = router();
  EXPECT_EQ(r.location(), QStringLiteral("/"));
  r.go(QStringLiteral("/files/browse/d1"));
  r.push(QStringLiteral("/files/folder?id=f2"));
  // Both locations belong to branch 1, so the push lands on that branch's stack and not on the
  // root stack.
  EXPECT_EQ(stack(1), (QStringList{"/files", "/files/browse/d1", "/files/folder?id=f2"}));
  r.goBranch(2);
  EXPECT_EQ(r.currentBranch(), 2);
  // A branch not visited before opens at its root.
  EXPECT_EQ(r.location(), QStringLiteral("/media"));
  r.goBranch(1);
  EXPECT_EQ(r.location(), QStringLiteral("/files/folder?id=f2"));
  EXPECT_EQ(stack(1).size(), 3);
  EXPECT_EQ(stack(2), QStringList{"/media"});

  // A top-level page covers the shell; popping it shows the branch again.
  r.push(QStringLiteral("/settings/profile"));
  // The shell is one entry of the root stack and the profile page is the other.
  EXPECT_EQ(r.rootStack().size(), 2);
  EXPECT_EQ(page(), QStringLiteral("ProfileScreen"));

  bool allow = false;
  int asked = 0;
  r.setPopGuard([&] {
    ++asked;
    return allow;
  });
  // A refused pop returns false and leaves the page where it is.
  EXPECT_FALSE(r.pop());
  EXPECT_EQ(page(), QStringLiteral("ProfileScreen"));
  allow = true;
  EXPECT_TRUE(r.pop());
  // The three allowed pops take off the profile page, then the folder, then the drive, which
  // leaves the branch's root.
  EXPECT_EQ(r.location(), QStringLiteral("/files/folder?id=f2"));
  EXPECT_TRUE(r.pop());
  EXPECT_TRUE(r.pop());
  EXPECT_EQ(r.location(), QStringLiteral("/files"));
  // Nothing below: the guard is not asked.
  asked = 0;
  EXPECT_FALSE(r.canPop());
  EXPECT_FALSE(r.pop());
  EXPECT_EQ(asked, 0);

  // Going to a top-level route replaces the root stack: nothing to pop back to.
  r.go(QStringLiteral("/settings/profile"));
  // The shell entry is replaced too, so even the page that was showing before is not below.
  EXPECT_FALSE(r.canPop());
  r.goBranch(1, /*initial=*/true);
  EXPECT_EQ(stack(1), QStringList{"/files"});
}

TEST_F(RouterTest, SwitchingToAKeptBranchStillPassesTheRedirect) {
  Router& r = router();
  r.go(QStringLiteral("/files/browse/d1"));
  r.goBranch(0);
  // No refresh is asked for here: the switch back has to run the redirect itself, or the stack
  // kept from the signed-in time would show again.
  inputs_.auth = AuthState::signedOut();
  r.goBranch(1);
  EXPECT_EQ(r.location(), QStringLiteral("/login"));
}

TEST_F(RouterTest, TheSignInStateMovesTheCurrentLocationAndResetsTheSelection) {
  inputs_.auth = AuthState::initial();
  Router& r = router();
  EXPECT_EQ(r.location(), QStringLiteral("/splash"));

  inputs_.auth = AuthState::signedOut();
  r.authStateChanged();
  EXPECT_EQ(r.location(), QStringLiteral("/login"));
  // Neither the old state nor the new one is fully signed in, so nothing is reset. The counter
  // moves on entering that state, to 1, and on leaving it, to 2.
  EXPECT_EQ(resets_, 0);

  inputs_.auth = withStatus(AuthStatus::fullyAuthenticated);
  r.authStateChanged();
  EXPECT_EQ(r.location(), QStringLiteral("/"));
  EXPECT_EQ(resets_, 1);

  // Staying fully signed in resets nothing.
  inputs_.auth.email = QStringLiteral("a@example.org");
  r.authStateChanged();
  EXPECT_EQ(resets_, 1);

  inputs_.auth = AuthState::signedOut();
  r.authStateChanged();
  EXPECT_EQ(resets_, 2);
  EXPECT_EQ(r.location(), QStringLiteral("/login"));
}

TEST_F(RouterTest, ARefreshFollowsTheRecoveryState) {
  inputs_.profileDeviceId = QStringLiteral("nas-1");
  Router& r = router();
  r.go(QStringLiteral("/trash"));
  int changes = 0;
  // Counts stack changes, to show that a refresh which keeps the location also stays silent.
  QObject::connect(&r, &Router::stacksChanged, [&] { ++changes; });
  r.refresh();
  EXPECT_EQ(changes, 0);  // allowed: nothing moves

  inputs_.recovery = true;
  // The connection's profile is for nas-1, so its recovery does not concern a user who has
  // selected nas-2. With the selection cleared, the recovery page takes over.
  inputs_.selectedNasId = QStringLiteral("nas-2");
  r.refresh();
  EXPECT_EQ(r.location(), QStringLiteral("/trash"));
  inputs_.selectedNasId.clear();
  r.refresh();
  EXPECT_EQ(r.location(), QStringLiteral("/recovery"));

  inputs_.recovery = false;
  r.refresh();
  // Once recovery has ended, the recovery page is left for the home page and not for the location
  // before it.
  EXPECT_EQ(r.location(), QStringLiteral("/"));
}

TEST_F(RouterTest, ALocalFileScreenOnTopHoldsItsLocation) {
  Router& r = router();
  r.push(QStringLiteral("/media/viewer/local:ab12"));
  inputs_.auth = AuthState::signedOut();
  // A redirect would now lead to the sign-in page, but the local viewer on top keeps the refresh
  // from moving anything.
  r.refresh();
  EXPECT_EQ(page(), QStringLiteral("ImageCarouselScreen"));
  EXPECT_EQ(r.rootStack().size(), 2);

  // Closing it lets the redirect apply to what is below.
  EXPECT_TRUE(r.pop());
  // No afterFrame was given, so the refresh has already run when pop returns.
  EXPECT_EQ(r.location(), QStringLiteral("/login"));
}

// A batch of local files: the screen gives way to its first viewer, the others go on
// top; a new batch first takes every local page off, and nothing below them.
TEST_F(RouterTest, LocalScreensAreReplacedAndClosedFromTheTopOnly) {
  Router& r = router();
  r.go(QStringLiteral("/files"));
  r.push(QStringLiteral("/settings/sync"));
  r.push(QStringLiteral("/open/local/ab12"));
  EXPECT_TRUE(r.isLocalScreen());
  r.replaceTop(AppRoutes::mediaViewerPath(QStringLiteral("local:ab12")));
  r.push(AppRoutes::mediaVideoPath(QStringLiteral("local:cd34")));
  QStringList locations;
  for (const RouteEntry& entry : r.rootStack()) locations << entry.location;
  // The first entry is the shell, whose own location is empty; the opening page has given way to
  // the first viewer.
  EXPECT_EQ(locations, (QStringList{"", "/settings/sync", "/media/viewer/local:ab12", "/media/video/local:cd34"}));

  int changes = 0;
  QObject::connect(&r, &Router::stacksChanged, [&] { ++changes; });
  // Returns how many pages went. They go in one step with one signal, and the sync settings page,
  // which is not local, ends the run.
  EXPECT_EQ(r.closeLocalScreens(), 2);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(r.location(), QStringLiteral("/settings/sync"));
  EXPECT_FALSE(r.isLocalScreen());
  // With no local page on top nothing is removed and no signal is sent.
  EXPECT_EQ(r.closeLocalScreens(), 0);
  EXPECT_EQ(changes, 1);
}

// Signed out under two local viewers: closing the upper one runs no redirect, closing
// the last one runs the redirects once, and they apply.
TEST_F(RouterTest, ClosingTheLastLocalViewerRefreshesOnce) {
  int redirects = 0;
  // Counts the runs and passes on to the real redirect, so the outcome is the usual one.
  Router& r = router({.redirect = [&](const RedirectInputs& in, const QString& path) {
    ++redirects;
    return globalRedirect(in, path);
  }});
  r.go(QStringLiteral("/files"));
  r.push(AppRoutes::mediaViewerPath(QStringLiteral("local:ab12")));
  r.push(AppRoutes::mediaVideoPath(QStringLiteral("local:cd34")));
  inputs_.auth = AuthState::signedOut();
  r.authStateChanged();
  EXPECT_EQ(r.location(), QStringLiteral("/media/video/local:cd34"));
  // Leaves out the runs caused by the navigation so far.
  redirects = 0;
  EXPECT_TRUE(r.pop());
  // The other local viewer is on top now and still holds the location.
  EXPECT_EQ(redirects, 0);
  EXPECT_TRUE(r.pop());
  // The exact number is left open, since one refresh may run the redirect again for the location
  // it was sent to.
  EXPECT_GT(redirects, 0);
  EXPECT_EQ(r.location(), QStringLiteral("/login"));
}

// The refresh after the last local page goes waits for the end of the frame; a new
// batch's page on top by then keeps it from running.
TEST_F(RouterTest, TheRefreshAfterALocalPageWaitsForTheFrame) {
  // Holds the callbacks the router wants run after the frame, until the test ends the frame by
  // hand.
  QList<std::function<void()>> frame;
  Router& r = router({.afterFrame = [&](std::function<void()> callback) { frame.append(std::move(callback)); }});
  auto endFrame = [&] {
    // Empties the queue before running it, so a callback that queues another neither disturbs the
    // loop nor runs in the same frame.
    const QList<std::function<void()>> due = std::exchange(frame, {});
    for (const auto& callback : due) callback();
  };
  r.go(QStringLiteral("/files"));
  r.push(AppRoutes::mediaViewerPath(QStringLiteral("local:ab12")));
  inputs_.auth = AuthState::signedOut();
  r.authStateChanged();

  EXPECT_TRUE(r.pop());
  // The user is signed out, yet the page below stays until the frame ends.
  EXPECT_EQ(r.location(), QStringLiteral("/files"));
  endFrame();
  EXPECT_EQ(r.location(), QStringLiteral("/login"));

  // A new batch: the old pages go and the new one is pushed before the frame ends.
  r.push(QStringLiteral("/open/local/ab12"));
  EXPECT_EQ(r.closeLocalScreens(), 1);
  r.push(QStringLiteral("/open/local/cd34"));
  endFrame();
  // The waiting callback found a local page on top again and moved nothing; it did not queue
  // itself anew either.
  EXPECT_EQ(r.location(), QStringLiteral("/open/local/cd34"));
  EXPECT_TRUE(frame.isEmpty());
}

// Before sign-in only a local-file page stays: its viewer replaces it and holds too.
TEST_F(RouterTest, ALocalViewerOpenedBeforeSignInStays) {
  inputs_.auth = AuthState::signedOut();
  Router& r = router();
  r.push(QStringLiteral("/open/local/ab12"));
  // The viewer's location must be allowed without a session as well, or replacing the opening page
  // would end on the sign-in page.
  r.replaceTop(AppRoutes::mediaViewerPath(QStringLiteral("local:ab12")));
  r.refresh();
  EXPECT_EQ(page(), QStringLiteral("ImageCarouselScreen"));
  EXPECT_EQ(r.location(), QStringLiteral("/media/viewer/local:ab12"));
}

// The bug reporter's trail hears the root stack's changes by route pattern, never by
// the ids in the location; the branches' own pushes are not observed.
TEST_F(RouterTest, TheNavigatorObserverHearsTheRootStack) {
  auto trail = std::make_shared<BreadcrumbTrail>();
  Router::Deps deps;
  deps.observer = std::make_shared<BugReportNavigatorObserver>(trail);
  Router& r = router(std::move(deps));
  // The id in this location must not turn up in the trail; the message carries ":id" in its place.
  r.push(QStringLiteral("/media/viewer/f-secret-1"));
  r.pop();
  // This push and the switch after it stay inside the shell, so the root stack does not change and
  // no message is expected.
  r.push(QStringLiteral("/files/folder?id=f2"));
  r.goBranch(2);
  r.go(QStringLiteral("/login"));  // signed in: on to "/"
  r.go(QStringLiteral("/settings/profile"));
  r.go(QStringLiteral("/no-such-page"));
  QStringList messages;
  for (const Breadcrumb& crumb : trail->snapshot()) {
    EXPECT_EQ(crumb.area(), QStringLiteral("nav"));
    messages.append(crumb.message());
  }
  // The first message comes from making the router, whose shell entry has no name. The "/login"
  // call adds none, since it ends on the shell that is already there.
  EXPECT_EQ(messages, (QStringList{"replace <unnamed>", "push /media/viewer/:id", "pop /media/viewer/:id",
                                   "replace /settings/profile", "replace error"}));
}

TEST_F(RouterTest, ShareLinksTakeAnOptionalExtraAndPopToTheirOwnEntry) {
  Router& r = router();
  // No extra and any other extra both land (the page tells a ShareLandingExtra itself).
  r.push(QStringLiteral("/s/tok1"));
  EXPECT_EQ(page(), QStringLiteral("ShareLandingScreen"));
  EXPECT_EQ(argument("token").toString(), QStringLiteral("tok1"));
  // The key names this one entry, so it can be found again whatever is pushed above it.
  const int landing = r.current()->key;
  r.push(QStringLiteral("/s/tok2"), QVariantMap{{"origin", "https://nas.example.test"}});
  EXPECT_EQ(r.location(), QStringLiteral("/s/tok2"));
  r.pop();
  const qsizetype depth = r.rootStack().size();
  r.push(QStringLiteral("/media/viewer/f1"));
  r.push(QStringLiteral("/media/viewer/f2"));
  r.setPopGuard([] { return false; });  // the pages above go without being asked
  // Returns the number of pages taken off, here the two viewers, although the guard would refuse
  // an ordinary pop.
  EXPECT_EQ(r.popTo(landing), 2);
  EXPECT_EQ(r.rootStack().size(), depth);
  EXPECT_EQ(r.location(), QStringLiteral("/s/tok1"));
  EXPECT_EQ(r.popTo(landing), 0);  // nothing above it
  EXPECT_EQ(r.popTo(-7), 0);       // not on the stack
  EXPECT_EQ(r.rootStack().size(), depth);
}

}  // namespace
}  // namespace lk
