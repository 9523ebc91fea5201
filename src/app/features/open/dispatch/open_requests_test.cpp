/*
 * These tests drive OpenRequests through its signals with a small recording host that answers from
 * inside the slot, so a request is settled before its coroutine starts to wait. They cover the
 * mapping of answers to results, the behaviour with no host and on destruction, the chooser rows,
 * the life of a download dialog, and the calls passed on to the router and the notices. The log in
 * the host fixes both the content and the order of what was emitted.
 */
#include "features/open/dispatch/open_requests.h"

#include <gtest/gtest.h>

#include "core/utils/shell/notice_queue.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

const DesktopApp kUsual{"usual.desktop", "Usual", true};
const DesktopApp kOther{"other.desktop", "Other", false};

// A host that answers every request with what the test put in.
struct Host {
  QString sheetAnswer;
  QVariant chooserAnswer;
  QStringList log;

  // The slots keep a pointer to this host. In the tests it is declared after the requests and dies
  // first, which works because the destructor of OpenRequests emits none of these signals.
  void attach(OpenRequests& requests) {
    QObject::connect(&requests, &OpenRequests::fallbackSheetRequested, &requests,
                     [this, &requests](int id, bool browser, const QString& title, const QString& message) {
                       log << QStringLiteral("sheet%1 %2: %3").arg(browser ? "+browser" : "", title, message);
                       requests.answerFallbackSheet(id, sheetAnswer);
                     });
    QObject::connect(&requests, &OpenRequests::chooserRequested, &requests,
                     [this, &requests](int id, const QString& title, const QVariantList&) {
                       log << "chooser " + title;
                       requests.answerChooser(id, chooserAnswer);
                     });
    QObject::connect(&requests, &OpenRequests::progressShown, &requests,
                     [this](int, const QString& title, const QString&) { log << "dialog " + title; });
    QObject::connect(&requests, &OpenRequests::progressChanged, &requests, [this](int, const QVariant& progress) {
      // A null variant stands for an unknown fraction, so 0.25 is logged as "bar 0.25" and null as
      // "spinner".
      log << (progress.isNull() ? QStringLiteral("spinner") : QStringLiteral("bar %1").arg(progress.toDouble()));
    });
    QObject::connect(&requests, &OpenRequests::progressClosed, &requests, [this](int) { log << "closed"; });
  }
};

TEST(OpenRequests, TheHostsAnswersBecomeTheSheetsAndTheChoosersResults) {
  struct Case {
    const char* answer;
    std::optional<OpenAction> action;
  };
  // Only the two exact words map to an action; "openExternally" matches neither and ends in the
  // dismissing branch.
  const Case sheets[] = {{"openInBrowser", OpenAction::openInBrowser},
                         {"saveToDevice", OpenAction::saveToDevice},
                         {"", std::nullopt},
                         {"openExternally", std::nullopt}};
  for (const Case& c : sheets) {
    OpenRequests requests({});
    Host host;
    host.sheetAnswer = QString::fromLatin1(c.answer);
    host.attach(requests);
    EXPECT_EQ(test::runTask(requests.showFallbackSheet(true, QStringLiteral("why"))), c.action) << c.answer;
    EXPECT_EQ(host.log, QStringList{"sheet+browser Could not open here: why"});
  }
  struct Pick {
    QVariant answer;
    std::optional<DesktopApp> app;
  };
  // Two apps are offered, so 0 and 1 are the valid indexes. 2 is one past the end, -1 lies below
  // the range, and an invalid variant is no index at all.
  const Pick picks[] = {{0, kUsual}, {1, kOther}, {2, std::nullopt}, {-1, std::nullopt}, {QVariant(), std::nullopt}};
  for (const Pick& p : picks) {
    OpenRequests requests({});
    Host host;
    host.chooserAnswer = p.answer;
    host.attach(requests);
    EXPECT_EQ(test::runTask(requests.chooseApp({kUsual, kOther})), p.app) << p.answer.toString().toStdString();
    EXPECT_EQ(host.log, QStringList{"chooser Open with"});
  }
}

TEST(OpenRequests, WithoutAHostEverythingIsDismissedAndTheGoneHostAnswersToo) {
  OpenRequests requests({});
  EXPECT_FALSE(requests.mounted());
  // With nothing connected the coroutine returns before it takes an id or emits.
  EXPECT_EQ(test::runTask(requests.showFallbackSheet(false, QStringLiteral("why"))), std::nullopt);
  EXPECT_EQ(test::runTask(requests.chooseApp({kUsual})), std::nullopt);

  // A sheet still open when the requests go answers as dismissed.
  auto owner = std::make_unique<OpenRequests>(OpenRequests::Deps{});
  // An empty slot is enough to count as mounted, and it leaves the sheet unanswered so that the
  // wait is still pending below.
  QObject::connect(owner.get(), &OpenRequests::fallbackSheetRequested, owner.get(), [] {});
  EXPECT_TRUE(owner->mounted());
  // The outer optional tells whether the coroutine got its result, the inner one is the result
  // itself. A plain optional could not tell a dismissed sheet from one that never finished.
  std::optional<std::optional<OpenAction>> answer;
  auto wait = [](OpenRequests& r, std::optional<std::optional<OpenAction>>& out) -> QCoro::Task<void> {
    out = co_await r.showFallbackSheet(false, QStringLiteral("why"));
  };
  // The task runs at once up to the wait inside the sheet, so the request is already stored when
  // the owner is destroyed on the next line.
  QCoro::Task<void> task = wait(*owner, answer);
  owner.reset();
  // The destructor has set the answer to nullopt, which lets the task run to its end without its
  // owner.
  test::runTask(std::move(task));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::nullopt);
}

TEST(OpenRequests, TheChoosersRowsNameTheUsualAppAndTheOthers) {
  const QVariantList rows = OpenRequests::chooserOptions({kUsual, kOther});
  ASSERT_EQ(rows.size(), 2);
  const QVariantMap usual = rows[0].toMap();
  const QVariantMap other = rows[1].toMap();
  EXPECT_EQ(usual["value"], 0);
  EXPECT_EQ(usual["icon"], "check_circle");
  EXPECT_EQ(usual["title"], "Usual");
  EXPECT_EQ(usual["subtitle"], "The usual app for this file");
  EXPECT_EQ(other["icon"], "open_in_new");
  EXPECT_EQ(other["subtitle"], "Installed on this computer");
  EXPECT_EQ(other["enabled"], true);
}

TEST(OpenRequests, TheDialogShowsTheProgressAndClosesOnce) {
  OpenRequests requests({});
  Host host;
  host.attach(requests);
  int cancels = 0;
  // The returned pointer is dropped here, so only the hash of the requests can keep the dialog
  // alive.
  std::weak_ptr<OpenProgress> weak = requests.showProgress("doc.pdf", "Downloading", [&] { ++cancels; });
  // The requests keep the dialog while it is shown.
  ASSERT_FALSE(weak.expired());
  std::shared_ptr<OpenProgress> dialog = weak.lock();
  dialog->setFraction(std::nullopt);
  dialog->setFraction(0.25);
  // Ids count up from 1 in each OpenRequests, so the first dialog has id 1.
  requests.cancelProgress(1);
  EXPECT_EQ(cancels, 1);
  dialog->close();
  // From here on nothing may reach the log or the callback: the dialog is inactive, and id 1 has
  // left the hash.
  dialog->close();
  dialog->setFraction(0.5);
  requests.cancelProgress(1);
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(dialog->isActive());
  EXPECT_EQ(host.log, (QStringList{"dialog doc.pdf", "spinner", "bar 0.25", "closed"}));
  // This was the last reference, as close() already removed the one in the hash.
  dialog.reset();
  EXPECT_TRUE(weak.expired());

  // A dialog its window took away is no longer active and closes nothing.
  std::shared_ptr<OpenProgress> gone = requests.showProgress("b.pdf", "Downloading", {});
  // The second dialog took id 2. Its later close() must add no "closed", so the log still ends
  // with the line from showing it.
  requests.progressGone(2);
  EXPECT_FALSE(gone->isActive());
  gone->close();
  EXPECT_EQ(host.log.last(), "dialog b.pdf");
}

TEST(OpenRequests, TheFailureClearsTheSnackBarsAndViewersGoToTheRouter) {
  test::VirtualTimerSource timers;
  NoticeQueue notices(timers);
  QStringList calls;
  OpenRequests requests(
      {.pushViewer = [&](OpenKind kind, QString id) { calls << QStringLiteral("push %1 %2").arg(int(kind)).arg(id); },
       .leaveViewer = [&] { calls << "leave"; },
       .notices = [&] { return &notices; }});
  // Two notices go in beforehand, so the checks would catch a failure text that waits its turn or
  // leaves others queued.
  notices.showText("one");
  notices.showText("two");
  requests.showOpenFailed("Could not open a.mp4");
  EXPECT_EQ(notices.message(), "Could not open a.mp4");
  EXPECT_EQ(notices.queued(), 0);
  requests.pushViewer(OpenKind::image, "i1");
  requests.leaveViewer();
  // The expected text converts the enum in the same way as the callback, so it does not depend on
  // the number behind the kind.
  EXPECT_EQ(calls, (QStringList{QStringLiteral("push %1 i1").arg(int(OpenKind::image)), "leave"}));
}

}  // namespace
}  // namespace lk
