/*
 * Checks the shell helpers with everything outside them replaced: notices run on virtual time,
 * pages go to openers that record or refuse, and licence assets come from lambdas. Width and error
 * rules are driven by tables of cases, each traced by its input. The tests build their own
 * objects; the static list behind openedPages is the one thing that outlives a test, so it is
 * cleared before use.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/utils/shell/error_notice_once.h"
#include "core/utils/shell/extra_licenses.h"
#include "core/utils/shell/layout_queries.h"
#include "core/utils/shell/notice_queue.h"
#include "core/utils/shell/unsupported_operation.h"
#include "core/utils/shell/web_services.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

TEST(LayoutQueries, DesktopFrom1024AndNeverMobile) {
  struct Case {
    double width;
    DeviceType raw;
    DeviceType effective;
  };
  // 1023.9 and 599 sit just under the two thresholds. The raw and effective classes differ only in
  // the mobile rows, 599 and 0.
  const std::vector<Case> cases = {
      {1024, DeviceType::desktop, DeviceType::desktop}, {1023.9, DeviceType::tablet, DeviceType::tablet},
      {600, DeviceType::tablet, DeviceType::tablet},    {599, DeviceType::mobile, DeviceType::tablet},
      {0, DeviceType::mobile, DeviceType::tablet},      {2560, DeviceType::desktop, DeviceType::desktop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(deviceTypeForWidth(c.width), c.raw);
    EXPECT_EQ(effectiveDeviceType(c.width), c.effective);
  }
}

TEST(LayoutQueries, DayMonthYearFromTheFieldsAsGiven) {
  EXPECT_EQ(formatDayMonthYear(QDate(2025, 1, 1)), QStringLiteral("1 Jan 2025"));
  EXPECT_EQ(formatDayMonthYear(QDate(2024, 3, 5)), QStringLiteral("5 Mar 2024"));
  EXPECT_EQ(formatDayMonthYear(QDate(1999, 12, 31)), QStringLiteral("31 Dec 1999"));
  // Late on the last day in UTC stays that day: no conversion to local time.
  EXPECT_EQ(formatDayMonthYear(QDateTime(QDate(2024, 12, 31), QTime(23, 59), Qt::UTC)), QStringLiteral("31 Dec 2024"));
  // Half past midnight at UTC+5 is 19:30 on 31 May in UTC, so a conversion to UTC would give the
  // wrong day here.
  const QDateTime offset(QDate(2024, 6, 1), QTime(0, 30), Qt::OffsetFromUTC, 5 * 3600);
  EXPECT_EQ(formatDayMonthYear(offset), QStringLiteral("1 Jun 2024"));
  EXPECT_EQ(formatDayMonthYear(QDate()), QString());
}

TEST(WebServices, InertOnTheDesktop) {
  try {
    // The refusal is thrown inside a coroutine, so the returned task carries it and it surfaces
    // when the task is run to its result.
    test::runTask(inertBrowserSave()(QStringLiteral("a.txt"), QByteArray("x")));
    // Without this, a save that returned normally would skip the catch block and the test would
    // pass.
    ADD_FAILURE() << "browser save did not fail";
  } catch (const UnsupportedOperation& e) {
    EXPECT_STREQ(e.what(), "Browser save is only available on web");
  }
  EXPECT_FALSE(inertSsoWebPayloadReader()());
  // There is no result to compare; the call only has to return.
  inertSsoWebNavigate()(QUrl(QStringLiteral("https://example.com")));
}

// recordOpen is a free function with no captures, so what it was given has to be kept in a static.
// The function-local static is built on first use.
QList<QUrl>& openedPages() {
  static QList<QUrl> pages;
  return pages;
}
// Taking the URL by value puts it in the coroutine's own frame, so it does not depend on the
// caller's copy.
QCoro::Task<bool> recordOpen(QUrl url) {
  openedPages() << url;
  co_return true;
}
QCoro::Task<bool> refuseOpen(QUrl) { co_return false; }

TEST(WebServices, PagesOpenThroughTheInjectedOpener) {
  AppConfig config = AppConfig::defaults();
  config.privacyPageUrl = QStringLiteral("https://site.example/privacy");
  openedPages().clear();
  UrlOpener open = recordOpen;
  EXPECT_TRUE(test::runTask(openPrivacyPolicy(config, open)));
  EXPECT_TRUE(test::runTask(openDeleteAccountPage(QUrl(QStringLiteral("https://site.example/delete-account")), open)));
  EXPECT_EQ(openedPages(),
            (QList<QUrl>{QUrl("https://site.example/privacy"), QUrl("https://site.example/delete-account")}));
  // An empty address is turned away before the opener is called; in the next check the address is
  // good and the false comes from the opener.
  EXPECT_FALSE(test::runTask(openDeleteAccountPage(QUrl(), open)));
  EXPECT_FALSE(test::runTask(openPrivacyPolicy(config, refuseOpen)));
  // Both pages live on the makers' one site.
  const AppConfig built = AppConfig::defaults();
  EXPECT_EQ(privacyPolicyUri(built).path(), QStringLiteral("/privacy"));
  EXPECT_EQ(deleteAccountPageUri(built).path(), QStringLiteral("/delete-account"));
  EXPECT_EQ(deleteAccountPageUri(built).host(), privacyPolicyUri(built).host());
}

TEST(ExtraLicenses, FourEntriesInOrderReadOnlyOnDemand) {
  QStringList reads;
  LicenseRegistry registry;
  registerExtraLicenses(registry, [&](const QString& path) {
    reads << path;
    return QStringLiteral("text of ") + path;
  });
  // Registration must not read: the lambda would have added a path by now.
  EXPECT_TRUE(reads.isEmpty());
  EXPECT_EQ(registry.producerCount(), 1);
  std::vector<LicenseEntry> entries;
  registry.collect(entries);
  // ASSERT rather than EXPECT, since the lines below index up to entries[3] and must not run on a
  // shorter vector.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].packages, QStringList{"cloudflared"});
  EXPECT_EQ(entries[0].text, QStringLiteral("text of assets/licenses/cloudflared_LICENSE.txt"));
  EXPECT_EQ(entries[1].packages, QStringList{"PostgreSQL"});
  EXPECT_TRUE(entries[1].text.contains("PostgreSQL Global Development Group"));
  EXPECT_EQ(entries[2].packages, QStringList{"FFmpeg"});
  EXPECT_EQ(entries[2].text, QStringLiteral("text of assets/licenses/ffmpeg_SOURCE_OFFER.txt\n\n"
                                            "text of assets/licenses/ffmpeg_COPYING.LGPLv2.1.txt"));
  EXPECT_TRUE(entries[3].packages.value(0).startsWith("Larkspen backend"));
  // One read for cloudflared, none for the compiled-in PostgreSQL text, two for FFmpeg and one for
  // the backend modules.
  EXPECT_EQ(reads.size(), 4);
}

TEST(ExtraLicenses, AnUnreadableAssetEndsTheProducerAtThatEntry) {
  LicenseRegistry registry;
  registerExtraLicenses(registry, [](const QString& path) {
    // Matches only the second FFmpeg file, so the source offer has already been read when the
    // failure comes. Still no FFmpeg entry is pushed, which leaves the two before it.
    if (path.contains("COPYING")) throw std::runtime_error("missing");
    return QStringLiteral("ok");
  });
  std::vector<LicenseEntry> entries;
  EXPECT_THROW(registry.collect(entries), std::runtime_error);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].packages, QStringList{"PostgreSQL"});
}

TEST(NoticeQueue, ShowsOneAtATimeForFourSecondsAndClearsOnDemand) {
  test::VirtualTimerSource timers;
  NoticeQueue notices(timers);
  int actions = 0;
  notices.showText(QStringLiteral("first"));
  notices.show({QStringLiteral("second"), QStringLiteral("Undo"), [&] { ++actions; }, NoticeQueue::kDefaultDurationMs});
  EXPECT_EQ(notices.message(), QStringLiteral("first"));
  // The duration is 4000 ms: at 3999 the first notice is still up, and the next millisecond closes
  // it and brings up the second.
  timers.advance(3999);
  EXPECT_EQ(notices.message(), QStringLiteral("first"));
  timers.advance(1);
  EXPECT_EQ(notices.message(), QStringLiteral("second"));
  EXPECT_EQ(notices.actionLabel(), QStringLiteral("Undo"));
  // The queue is empty by now, so closing the second notice leaves nothing showing.
  notices.triggerAction();
  EXPECT_EQ(actions, 1);
  EXPECT_FALSE(notices.showing());

  notices.showText(QStringLiteral("a"));
  notices.showText(QStringLiteral("b"));
  notices.clearAll();
  EXPECT_FALSE(notices.showing());
  EXPECT_EQ(notices.queued(), 0);
  // The timer of "a" must be stopped too, or it would later fire on whatever notice is current
  // then.
  EXPECT_EQ(timers.pendingCount(), 0);

  // A flow that replaces its notice with the same text puts a new one on screen.
  notices.showText(QStringLiteral("Could not save a.bin"));
  const int first = notices.serial();
  timers.advance(3000);
  notices.clearAll();
  notices.showText(QStringLiteral("Could not save a.bin"));
  // clearAll does not touch the serial; only a notice coming on screen raises it, so equal text
  // still counts as one more.
  EXPECT_EQ(notices.serial(), first + 1);
  // The earlier notice had used 3000 ms. Had its timer survived, it would close this one after
  // 1000 ms, so lasting 3999 shows that the new notice got its own full time.
  timers.advance(3999);
  EXPECT_TRUE(notices.showing());
}

// files screen: the undo notice learns how it closed, and may stay until dismissed.
TEST(NoticeQueue, ClosedRunsForEveryEndButTheActionAndAZeroDurationStays) {
  test::VirtualTimerSource timers;
  NoticeQueue notices(timers);
  QStringList closed;
  auto notice = [&closed](const char* name, qint64 duration) {
    NoticeQueue::Notice made{QString::fromLatin1(name), QStringLiteral("Undo"), [] {}, duration};
    // Set after the aggregate is built because onClosed is the last field, behind the duration.
    // The captured name points to a string literal, so it stays valid when the callback runs
    // later.
    made.onClosed = [&closed, name] { closed << QString::fromLatin1(name); };
    return made;
  };
  notices.show(notice("timed", NoticeQueue::kDefaultDurationMs));
  timers.advance(NoticeQueue::kDefaultDurationMs);
  notices.show(notice("acted", NoticeQueue::kDefaultDurationMs));
  notices.triggerAction();
  notices.show(notice("staying", 0));
  // A duration of 0 starts no timer, so even a minute leaves the notice up.
  timers.advance(60'000);
  EXPECT_EQ(notices.message(), QStringLiteral("staying"));
  notices.dismiss();
  notices.show(notice("current", 0));
  notices.show(notice("queued", 0));
  notices.clearAll();
  // "acted" is missing because triggerAction drops onClosed before closing. "current" comes before
  // "queued" because clearAll closes the notice on screen first, then the waiting ones in order.
  EXPECT_EQ(closed, (QStringList{"timed", "staying", "current", "queued"}));
  EXPECT_FALSE(notices.showing());
}

TEST(ErrorNoticeOnce, EachNewNonEmptyErrorShowsOnce) {
  struct Case {
    const char* name;
    QStringList values;
    QStringList shown;
  };
  // Only the last value is remembered, so in A, B, A the final A differs from B and shows again.
  const std::vector<Case> cases = {
      {"same text twice", {"Offline", "Offline"}, {"Offline"}},
      {"clearing shows nothing", {"", "Offline", ""}, {"Offline"}},
      {"a different text shows", {"Offline", "Denied"}, {"Offline", "Denied"}},
      {"the same after a clear is new", {"Offline", "", "Offline"}, {"Offline", "Offline"}},
      {"back to an earlier text", {"A", "B", "A"}, {"A", "B", "A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::VirtualTimerSource timers;
    NoticeQueue notices(timers);
    QStringList shown;
    QObject::connect(&notices, &NoticeQueue::currentChanged, [&] {
      // The signal also fires when the area goes empty, and that must not be recorded as a notice.
      if (notices.showing()) shown << notices.message();
    });
    ErrorNoticeOnce once(notices);
    for (const QString& value : c.values) {
      once.update(value);
      // Frees the area after each value, so the next error comes on screen at once instead of
      // waiting in the queue. With nothing showing it has no effect.
      notices.dismiss();
    }
    EXPECT_EQ(shown, c.shown);
  }
}

}  // namespace
}  // namespace lk
