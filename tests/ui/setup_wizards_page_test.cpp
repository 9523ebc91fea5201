// The set-up wizards of /setup/desktop and /setup/pi through LarkspenApp and the
// router's view, signed in to the cloud identity only (where those routes are
// allowed): the field checks, the steps and "Back", the drive list, the done page,
// and no request to the NAS or the cloud at any step; screenshots of every step and
// done page, wide and narrow, light and dark.

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include <string>

#include "app/router/router.h"
#include "ui/fakes_page_test_fixture.h"

namespace lk {
namespace {

// Drives both set-up wizards through the app's real router view and checks their steps, messages
// and final pages. SetUp() leaves the app with a cloud sign-in only; open() then goes to a route,
// waits for its screen and empties the request logs of both fake servers. From there type() and
// tap() act as a user would, and the state is read from the page's own properties.
// expectNoRequest() at the end of a walk therefore covers everything since the latest open().
constexpr char kBody[] = R"(
    RouterView {
        anchors.fill: parent
        router: LarkspenApp.router
    }
)";

class SetupWizardsPageTest : public test::FakesPageTest {
protected:
  // The work is done here and not in a constructor because ASSERT_TRUE returns from its function,
  // which a constructor does not allow.
  void SetUp() override {
    AppGraph::Overrides overrides = test::pageOverrides(timers_, &messenger_, dir_.path());
    AppConfig config = AppConfig::defaults();
    // The app's cloud address leads to the fake cloud server, so a call made by a wizard would be
    // recorded there and seen by expectNoRequest().
    config.cloudBaseUrl = QString::fromStdString(cloud_.baseUrl());
    overrides.config = config;
    graph_ = test::providePageGraph(harness_.engine(), std::move(overrides));
    test::signInOwner(*graph_, nas_, *timers_);
    test::activateOnLan(*graph_, nas_, *timers_);
    // Signed in to the cloud identity only (no NAS session), and kept so.
    test::markSignedIn(*graph_, AuthStatus::firebaseOnly);
    root_ = qobject_cast<QQuickItem*>(harness_.loadKit(test::pageWithNotices("", kBody), 1280, 800));
    ASSERT_TRUE(root_) << harness_.lastError().toStdString();
  }
  QQuickItem* open(const char* location, const char* screen) {
    graph_->router().go(QString::fromLatin1(location));
    QQuickItem* page = nullptr;
    EXPECT_TRUE(test::settleUntil([&] { settle(); },
                                  [&] {
                                    // The predicate stores what it finds, so the item returned is
                                    // the one seen in the last round. It is null if the screen
                                    // never came, which callers have to check.
                                    page = test::visibleItemNamed(harness_.window(), QString::fromLatin1(screen));
                                    return page && page->isVisible();
                                  }))
        << screen;
    // The requests the set-up of the test made are not the page's.
    test::drainEvents();
    // Emptied after the pending events have run, so a late request from the sign-in or the
    // activation is not taken for one of the wizard's.
    nas_.server().clearRequests();
    cloud_.server().clearRequests();
    return page;
  }
  QQuickItem* input(const char* field) {
    // The name given belongs to the whole field; the part that takes keys and holds the text is
    // its child "textInput".
    QQuickItem* holder = item(field);
    return holder ? test::findItem(holder, QStringLiteral("textInput")) : nullptr;
  }
  // Replaces the field's text key by key (select all, delete, type).
  void type(const char* field, const QString& text) {
    QQuickItem* in = input(field);
    ASSERT_TRUE(in) << field;
    harness_.click(harness_.at(in, in->width() / 2, in->height() / 2));
    QTest::keyClick(harness_.window(), Qt::Key_A, Qt::ControlModifier);
    // For an empty text the loop below sends nothing, so the field simply ends up cleared. The
    // tests use that to bring up the "Required" messages.
    QTest::keyClick(harness_.window(), Qt::Key_Backspace);
    // Keys are sent as Latin-1 characters, so the texts used here have to stay within that set; a
    // character outside it would arrive as 0.
    for (const QChar c : text) QTest::keyClick(harness_.window(), c.toLatin1());
    settle();
  }
  QString fieldText(const char* field) {
    QQuickItem* in = input(field);
    return in ? in->property("text").toString() : QString();
  }
  QString error(const char* field) {
    QQuickItem* holder = item(field);
    // The error the field displays at the moment, empty when it displays none. Both wizards'
    // checks are read this way.
    return holder ? holder->property("shownError").toString() : QString();
  }
  // Counted from 0, which is the administrator step in both wizards.
  int step(QQuickItem* page) const { return page->property("step").toInt(); }
  QString subtitle() {
    QQuickItem* page = test::visibleItemNamed(harness_.window(), QStringLiteral("auth-headline"));
    return page ? page->property("text").toString() : QString();
  }
  void expectNoRequest() {
    // Gives a request started by the last tap the chance to arrive before the logs are read.
    settle();
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(nas_.server().requests().empty()) << nas_.server().requests().front().path;
    EXPECT_TRUE(cloud_.server().requests().empty()) << cloud_.server().requests().front().path;
  }
  // The floating labels and switch thumbs move over a few frames of real time.
  void shots(const QString& name) {
    test::pageShots(harness_, root_, name,
                    [&] {
                      settle();
                      QTest::qWait(250);
                      settle();
                    },
                    {QSize(1280, 800), QSize(480, 900)});
  }
};

TEST_F(SetupWizardsPageTest, AdminStepChecksNameAndEmailInBothWizards) {
  // One row of input with the message expected for each field; an empty message means that the
  // field must not be flagged.
  struct Case {
    const char* name;
    const char* email;
    const char* nameError;
    const char* emailError;
  };
  // Spaces alone count as no name, as the second row shows. The last row expects both messages at
  // once, so the check of the name must not stop the check of the email.
  const Case cases[] = {
      {"", "ada@example.com", "Required", ""},
      {"   ", "ada@example.com", "Required", ""},
      {"Ada", "", "", "Email is required"},
      {"Ada", "ada@example", "", "Enter a valid email"},  // no dot in the domain part
      {"Ada", "ada example@x.io", "", "Enter a valid email"},
      {"", "", "Required", "Email is required"},
  };
  struct Screen {
    const char* location;
    const char* screen;
  };
  for (const Screen screen :
       {Screen{"/setup/desktop", "desktop-setup-screen"}, Screen{"/setup/pi", "pi-setup-screen"}}) {
    SCOPED_TRACE(screen.location);
    QQuickItem* page = open(screen.location, screen.screen);
    ASSERT_TRUE(page);
    // Nothing is flagged before "Continue" was tried.
    EXPECT_EQ(error("setup-admin-name"), QString());
    EXPECT_FALSE(shown("setup-back"));
    EXPECT_EQ(item("setup-continue")->property("label").toString(), QStringLiteral("Continue"));
    // The rows run one after another on the same page, so they also show old messages going away:
    // the second leaves "Required" at the name and the third expects none there.
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " / " + c.email);
      type("setup-admin-name", QString::fromLatin1(c.name));
      type("setup-admin-email", QString::fromLatin1(c.email));
      tap("setup-continue");
      // Refused input must not advance the wizard, whichever field is at fault.
      EXPECT_EQ(step(page), 0);
      EXPECT_EQ(error("setup-admin-name"), QString::fromLatin1(c.nameError));
      EXPECT_EQ(error("setup-admin-email"), QString::fromLatin1(c.emailError));
    }
    if (QString::fromLatin1(screen.location) == QLatin1String("/setup/desktop"))
      shots(QStringLiteral("setup-desktop-admin-errors"));
    // A valid pair after all the refused ones must still get through, so earlier errors do not
    // block the step.
    type("setup-admin-name", QStringLiteral("Ada"));
    type("setup-admin-email", QStringLiteral("ada@example.com"));
    tap("setup-continue");
    EXPECT_EQ(step(page), 1);
    expectNoRequest();
  }
}

TEST_F(SetupWizardsPageTest, DesktopWalksItsStepsKeepsTypingOnBackAndEnds) {
  QQuickItem* page = open("/setup/desktop", "desktop-setup-screen");
  ASSERT_TRUE(page);
  EXPECT_EQ(subtitle(), QStringLiteral("Set up your desktop NAS."));
  EXPECT_EQ(item("setup-steps")->property("labels").toStringList(),
            (QStringList{"Admin account", "Storage", "Remote access"}));
  shots(QStringLiteral("setup-desktop-admin"));
  type("setup-admin-name", QStringLiteral("Ada"));
  type("setup-admin-email", QStringLiteral("ada@example.com"));
  tap("setup-continue");
  ASSERT_EQ(step(page), 1);
  // The folder has a default, so a user who changes nothing can go on; the step refuses only after
  // it is cleared.
  EXPECT_EQ(fieldText("setup-storage-path"), QStringLiteral("LarkspenData"));
  EXPECT_TRUE(shown("setup-back"));

  // A cleared folder stays on the step.
  type("setup-storage-path", QString());
  tap("setup-continue");
  EXPECT_EQ(step(page), 1);
  EXPECT_EQ(error("setup-storage-path"), QStringLiteral("Required"));
  // The keyboard's submit acts like "Continue".
  type("setup-storage-path", QStringLiteral("/srv/nas"));
  // Typing alone takes the message away, before another attempt to continue.
  EXPECT_EQ(error("setup-storage-path"), QString());
  shots(QStringLiteral("setup-desktop-storage"));
  // type() clicked into the folder field and left the focus there, so Return goes to that field
  // and not to a button.
  QTest::keyClick(harness_.window(), Qt::Key_Return);
  settle();
  ASSERT_EQ(step(page), 2);
  // Step 2 is the last of three, so the same button now ends the wizard.
  EXPECT_EQ(item("setup-continue")->property("label").toString(), QStringLiteral("Finish"));

  // The switch only flips its flag.
  EXPECT_FALSE(page->property("remoteAccess").toBool());
  tap("setup-remote-toggle");
  EXPECT_TRUE(page->property("remoteAccess").toBool());
  EXPECT_EQ(step(page), 2);
  shots(QStringLiteral("setup-desktop-remote"));

  // "Back" keeps what was typed.
  tap("setup-back");
  EXPECT_EQ(step(page), 1);
  EXPECT_EQ(fieldText("setup-storage-path"), QStringLiteral("/srv/nas"));
  tap("setup-back");
  EXPECT_EQ(step(page), 0);
  EXPECT_EQ(fieldText("setup-admin-name"), QStringLiteral("Ada"));
  EXPECT_EQ(fieldText("setup-admin-email"), QStringLiteral("ada@example.com"));
  // Two taps with nothing typed in between lead from step 0 over 1 to 2: the kept values have to
  // pass the checks again.
  tap("setup-continue");
  tap("setup-continue");
  ASSERT_EQ(step(page), 2);
  // The switch was set before going back, and it has to survive the round trip as the texts do.
  EXPECT_TRUE(page->property("remoteAccess").toBool());
  tap("setup-continue");

  ASSERT_TRUE(shown("setup-done-card"));
  EXPECT_FALSE(shown("setup-step-card"));
  EXPECT_EQ(item("setup-done-title")->property("text").toString(), QStringLiteral("Setup complete"));
  EXPECT_EQ(subtitle(), QStringLiteral("Desktop Setup Complete"));
  shots(QStringLiteral("setup-desktop-done"));
  // The logs were last emptied when the wizard opened, so this covers each step and the finish.
  expectNoRequest();

  // "Go to dashboard" replaces the wizard with "/" (which this sign-in state sends on
  // to the discovery screen).
  tap("setup-done");
  EXPECT_TRUE(test::settleUntil([&] { settle(); },
                                [&] { return graph_->router().location() == QStringLiteral("/discovery"); }));
  EXPECT_FALSE(shown("desktop-setup-screen"));
}

TEST_F(SetupWizardsPageTest, PiNeedsADriveTickedAndEnds) {
  QQuickItem* page = open("/setup/pi", "pi-setup-screen");
  ASSERT_TRUE(page);
  EXPECT_EQ(subtitle(), QStringLiteral("Set up your Pi NAS."));
  shots(QStringLiteral("setup-pi-admin"));
  type("setup-admin-name", QStringLiteral("Grace"));
  type("setup-admin-email", QStringLiteral("grace@example.org"));
  tap("setup-continue");
  // The Pi wizard has only two steps, so step 1 is already the last and shows "Finish".
  ASSERT_EQ(step(page), 1);
  EXPECT_EQ(item("setup-continue")->property("label").toString(), QStringLiteral("Finish"));

  // Tried with no drive ticked, which is how the list starts.
  tap("setup-continue");
  EXPECT_FALSE(shown("setup-done-card"));
  ASSERT_TRUE(shown("setup-drive-error"));
  EXPECT_EQ(item("setup-drive-error")->property("text").toString(), QStringLiteral("Select at least one drive"));
  shots(QStringLiteral("setup-pi-drives-error"));
  // Any tick clears the message; unticking the last one leaves none ticked.
  tap("drive-box-1");
  EXPECT_FALSE(shown("setup-drive-error"));
  EXPECT_TRUE(item("drive-box-1")->property("checked").toBool());
  tap("drive-box-1");
  EXPECT_FALSE(item("drive-box-1")->property("checked").toBool());
  // Ticking and unticking cleared the message, but an empty choice is refused again at the next
  // attempt.
  tap("setup-continue");
  EXPECT_TRUE(shown("setup-drive-error"));
  // The row's label ticks its drive too.
  QQuickItem* row = item("drive-0");
  ASSERT_TRUE(row);
  // Clicks 20 from the right edge of the row and not on the tick box itself.
  harness_.click(harness_.at(row, row->width() - 20, row->height() / 2));
  settle();
  EXPECT_FALSE(shown("setup-drive-error"));
  EXPECT_TRUE(item("drive-box-0")->property("checked").toBool());
  // The page keeps the indexes of the ticked drives. Drive 1 was ticked and unticked again, so
  // only 0 is left.
  EXPECT_EQ(page->property("selected").toList(), (QVariantList{0}));
  shots(QStringLiteral("setup-pi-drives"));

  // "Back" keeps the admin fields.
  tap("setup-back");
  EXPECT_EQ(fieldText("setup-admin-name"), QStringLiteral("Grace"));
  tap("setup-continue");
  // The ticks are kept as well while the user goes back to the first step and returns.
  EXPECT_TRUE(item("drive-box-0")->property("checked").toBool());
  tap("setup-continue");
  ASSERT_TRUE(shown("setup-done-card"));
  EXPECT_EQ(subtitle(), QStringLiteral("Pi Setup Complete"));
  shots(QStringLiteral("setup-pi-done"));
  expectNoRequest();
}

TEST_F(SetupWizardsPageTest, LeavingAWizardForgetsWhatWasEntered) {
  struct Screen {
    const char* location;
    const char* screen;
  };
  for (const Screen screen :
       {Screen{"/setup/desktop", "desktop-setup-screen"}, Screen{"/setup/pi", "pi-setup-screen"}}) {
    SCOPED_TRACE(screen.location);
    QQuickItem* page = open(screen.location, screen.screen);
    ASSERT_TRUE(page);
    type("setup-admin-name", QStringLiteral("Ada"));
    type("setup-admin-email", QStringLiteral("ada@example.com"));
    tap("setup-continue");
    // The wizard has to be past its first step before it is left, or starting again at step 0
    // would show nothing.
    ASSERT_EQ(step(page), 1);
    // open() waits for the discovery screen, so the wizard has really been left before it is
    // opened again.
    open("/discovery", "discovery-screen");
    // The pointer is taken anew, since the earlier one refers to the page that was left.
    page = open(screen.location, screen.screen);
    ASSERT_TRUE(page);
    EXPECT_EQ(step(page), 0);
    EXPECT_EQ(fieldText("setup-admin-name"), QString());
    EXPECT_EQ(fieldText("setup-admin-email"), QString());
    EXPECT_EQ(error("setup-admin-name"), QString());
    expectNoRequest();
  }
}

}  // namespace
}  // namespace lk
