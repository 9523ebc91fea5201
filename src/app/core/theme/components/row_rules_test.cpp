/*
 * Checks the rules behind list rows, notices, code inputs and offline cards with small tables of
 * inputs and expected results. The rules are called directly as free or static functions, and the
 * time tests pass their own "now", so no window or clock is involved. Only the offline tests need
 * a collaborator: a P2P client that returns a preset failure and records each key it is asked for,
 * which lets them check whether a lookup took place as well as what came of it.
 */
#include <gtest/gtest.h>

#include "core/p2p/p2p_client.h"
#include "core/theme/components/backup_row_state.h"
#include "core/theme/components/nas_offline_status.h"
#include "core/theme/components/relative_time.h"
#include "core/theme/components/row_rules.h"

namespace lk {
namespace {

// The match is exact: a different case, or the enumerator's own spelling instead of the record's,
// reads as idle just as an empty text does.
TEST(BackupRowStateTest, RecordTextsAndUnknownAsIdle) {
  const std::pair<const char*, BackupRowState> cases[] = {
      {"idle", BackupRowState::idle},
      {"running", BackupRowState::running},
      {"waiting_wifi", BackupRowState::waitingForWifi},
      {"paused_space", BackupRowState::pausedForSpace},
      {"needs_answer", BackupRowState::needsAnswer},
      {"needs_permission", BackupRowState::needsPermission},
      {"destination_missing", BackupRowState::destinationMissing},
      {"needs_foreground", BackupRowState::needsForeground},
      {"paused", BackupRowState::paused},
      {"PAUSED", BackupRowState::idle},
      {"waitingForWifi", BackupRowState::idle},
      {"", BackupRowState::idle},
  };
  for (const auto& [text, state] : cases) EXPECT_EQ(backupRowStateFromText(QString::fromLatin1(text)), state) << text;
}

TEST(BackupRowStateTest, DestinationMissingReadsAsTheRecordCarriesIt) {
  const BackupRowLook look = backupRowLook(BackupRowState::destinationMissing);
  EXPECT_EQ(look.glyph, QStringLiteral("folder_off_rounded"));
  EXPECT_EQ(look.colour, BackupRowLook::Colour::error);
  // 23:30 at -05:00 is already 2 May in UTC (and maybe here): the row shows 1 May.
  const auto when = timeAsCarried(QStringLiteral("2024-05-01T23:30:00-05:00"));
  // Stops here if the text could not be read, since the line below would then say "Not backed up
  // yet" and hide the real cause.
  ASSERT_TRUE(when.has_value());
  EXPECT_EQ(backupStatusLine(BackupRowState::destinationMissing, when),
            QStringLiteral("Folder was removed on the NAS · Last backup 2024-05-01"));
  EXPECT_EQ(backupStatusLine(BackupRowState::idle, std::nullopt), QStringLiteral("Up to date · Not backed up yet"));
  // An unreadable time gives no value, so the row reads the same as for a job that has never run.
  EXPECT_EQ(backupStatusLine(BackupRowState::idle, timeAsCarried(QStringLiteral("not a time"))),
            QStringLiteral("Up to date · Not backed up yet"));
  EXPECT_EQ(backupRowLook(BackupRowState::idle).colour, BackupRowLook::Colour::success);
  EXPECT_EQ(backupRowLook(BackupRowState::waitingForWifi).label, QStringLiteral("Waiting for Wi-Fi"));
}

// The list grows from none to three to cover each form of the sentence: a different text for
// nobody, a bare name, "and" between two, and commas before the final "and" for more.
TEST(RowRulesTest, DestinationNoticeNames) {
  EXPECT_EQ(RowRules::destinationNoticeText({}), QStringLiteral("Only you and the Admin can see it"));
  EXPECT_EQ(RowRules::destinationNoticeText({QStringLiteral("Ada")}),
            QStringLiteral("Ada will also be able to see these files"));
  EXPECT_EQ(RowRules::destinationNoticeText({QStringLiteral("Ada"), QStringLiteral("Bo")}),
            QStringLiteral("Ada and Bo will also be able to see these files"));
  EXPECT_EQ(RowRules::destinationNoticeText({QStringLiteral("Ada"), QStringLiteral("Bo"), QStringLiteral("Cy")}),
            QStringLiteral("Ada, Bo and Cy will also be able to see these files"));
}

// Accent shares its glyph with info, so the glyph alone does not tell those two tones apart.
TEST(RowRulesTest, NotificationGlyphByTone) {
  const std::pair<AppStatusTone, const char*> cases[] = {
      {AppStatusTone::neutral, "notifications_none"},
      {AppStatusTone::success, "check_circle_outline"},
      {AppStatusTone::warning, "warning_amber_outlined"},
      {AppStatusTone::info, "info_outline"},
      {AppStatusTone::danger, "error_outline"},
      {AppStatusTone::accent, "info_outline"},
      {AppStatusTone::direct, "lock_outline"},
  };
  for (const auto& [tone, glyph] : cases) EXPECT_EQ(RowRules::notificationGlyph(tone), QString::fromLatin1(glyph));
}

TEST(RowRulesTest, StudioMarkSitsInTheFittedPicture) {
  // The picture is scaled by 0.25 to 1000 x 750 and centred, which leaves 125 above and below. Its
  // shorter side is 750, so the mark is 0.22 * 750 = 165 wide and sits 0.04 * 750 = 30 in from the
  // corner.
  const RowRules::StudioMark m = RowRules::studioMark(QSizeF(4000, 3000), QSizeF(1000, 1000));
  ASSERT_TRUE(m.shown);
  EXPECT_EQ(m.picture, QRectF(0, 125, 1000, 750));
  EXPECT_DOUBLE_EQ(m.mark.width(), 165);
  EXPECT_DOUBLE_EQ(m.mark.height(), 165);
  EXPECT_DOUBLE_EQ(m.picture.right() - m.mark.right(), 30);
  EXPECT_DOUBLE_EQ(m.picture.bottom() - m.mark.bottom(), 30);
  EXPECT_DOUBLE_EQ(1000 - m.picture.bottom(), 125);

  // A portrait photo in a wide box: the mark stays inside the photo.
  const RowRules::StudioMark p = RowRules::studioMark(QSizeF(3000, 4000), QSizeF(1000, 500));
  // The height limits the scale to 0.125, giving a picture 375 wide that starts at (1000 - 375) /
  // 2 = 312.5. The mark is measured from the picture's right edge, 687.5, and not from the box's.
  EXPECT_EQ(p.picture, QRectF(312.5, 0, 375, 500));
  EXPECT_TRUE(p.picture.contains(p.mark));
  EXPECT_DOUBLE_EQ(p.mark.right(), 687.5 - 0.04 * 375);

  // A zero or negative side means the size is not known yet, and no scale can be worked out from
  // it.
  EXPECT_FALSE(RowRules::studioMark(QSizeF(0, 300), QSizeF(100, 100)).shown);
  EXPECT_FALSE(RowRules::studioMark(QSizeF(-1, 300), QSizeF(100, 100)).shown);
}

TEST(RowRulesTest, OtpKeepsAsciiDigitsThenTheFirstLength) {
  // Filtering has to come before cutting: the first six characters, "12-34 ", hold only four
  // digits, while the filtered text still has six to keep.
  EXPECT_EQ(RowRules::otpDigits(QStringLiteral("12-34 56 78"), 6), QStringLiteral("123456"));
  EXPECT_EQ(RowRules::otpDigits(QStringLiteral("a"), 6), QString());
  // Arabic-Indic and full-width digits count as digits in Unicode but are dropped here, leaving
  // the ASCII 4 and 6.
  EXPECT_EQ(RowRules::otpDigits(QString::fromUtf8("١٢٣4５6"), 6), QStringLiteral("46"));
  EXPECT_EQ(RowRules::otpDigits(QStringLiteral("12"), 6), QStringLiteral("12"));
  // Boxes count from 0, so the number of characters typed is also the index of the next box. At 6
  // of 6 that index would be past the end, hence -1.
  EXPECT_EQ(RowRules::otpActiveBox(3, 6, true, true), 3);
  EXPECT_EQ(RowRules::otpActiveBox(6, 6, true, true), -1);
  EXPECT_EQ(RowRules::otpActiveBox(0, 6, false, true), -1);
  EXPECT_EQ(RowRules::otpActiveBox(0, 6, true, false), -1);
}

TEST(RelativeTimeTest, RoundedDown) {
  const QDateTime now = QDateTime::fromString(QStringLiteral("2024-05-01T12:00:00Z"), Qt::ISODate);
  struct Case {
    qint64 secondsAgo;
    const char* text;
  };
  // The pairs sit on both sides of each change of unit: 59 and 60 seconds, 3599 seconds and just
  // over an hour, 86399 and 86400 seconds. A negative entry puts the time ten minutes ahead of
  // now.
  const Case cases[] = {
      {30, "just now"},   {59, "just now"},  {60, "1m ago"},     {3599, "59m ago"},   {90 * 60, "1h ago"},
      {86399, "23h ago"}, {86400, "1d ago"}, {-600, "just now"}, {61 * 60, "1h ago"}, {23 * 3600 + 59 * 60, "23h ago"}};
  for (const Case& c : cases) {
    EXPECT_EQ(relativeTime(now.addSecs(-c.secondsAgo), now), QString::fromLatin1(c.text)) << c.secondsAgo;
  }
}

// Counts which device ids the offline card asks about.
class RecordingP2P final : public P2PClient {
public:
  // Handed out for whichever key is asked; none unless a test sets it.
  std::optional<P2PFailure> failure;
  // Mutable because the lookup that records the key is a const method.
  mutable QStringList asked;

  // Never yields a session, so the preset failure is the only thing this client tells a test.
  QCoro::Task<std::optional<P2PSession>> connectFor(QString, P2PDetails, QString, std::optional<QString>,
                                                    std::optional<QString>) override {
    co_return std::nullopt;
  }
  QCoro::Task<void> closeFor(QString) override { co_return; }
  QCoro::Task<void> closeAll() override { co_return; }
  std::optional<P2PSession> sessionFor(const QString&) const override { return std::nullopt; }
  std::optional<P2PFailure> lastFailureFor(const QString& key) const override {
    // Recorded before answering, so a lookup counts even when there is no failure to report.
    asked.append(key);
    return failure;
  }
  std::optional<P2PConnectTiming> lastTimingFor(const QString&) const override { return std::nullopt; }
  QCoro::Task<std::optional<QString>> handoffBase(QString, QString, QDateTime) override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> probeNat() override { co_return std::nullopt; }
  std::optional<QString> unavailableDetail() const override { return std::nullopt; }
  bool libraryWillNotLoad() const override { return false; }
};

// A device that is not online reads "No network" even when it is app-only as well. While online,
// app-only fixes both the text and the explanation whatever the failure; in the other rows a punch
// failure changes the explanation, and a signal failure reads like none.
TEST(NasOfflineStatusTest, Table) {
  const QString browser = QStringLiteral("Reachable from the Larkspen app, but not from a browser");
  const QString blocking = QStringLiteral("This network is blocking direct connections to your NAS.");
  const QString off = QStringLiteral("NAS offline. Turn the NAS on and connect to the network.");
  struct Case {
    bool online, appOnly;
    std::optional<P2PFailure> failure;
    const char* status;
    AppStatusTone tone;
    QString explanationStart;
  };
  const Case cases[] = {
      {false, true, std::nullopt, "No network", AppStatusTone::danger, off},
      {false, true, P2PFailure::punch, "No network", AppStatusTone::danger, blocking},
      {true, true, P2PFailure::punch, "App only", AppStatusTone::neutral, browser},
      {true, true, P2PFailure::signal, "App only", AppStatusTone::neutral, browser},
      {true, false, P2PFailure::punch, "Offline", AppStatusTone::danger, blocking},
      {true, false, P2PFailure::signal, "Offline", AppStatusTone::danger, off},
      {true, false, std::nullopt, "Offline", AppStatusTone::danger, off},
  };
  for (const Case& c : cases) {
    RecordingP2P p2p;
    p2p.failure = c.failure;
    const NasOfflineStatus s = NasOfflineStatus::of(c.online, c.appOnly, QStringLiteral("nas-1"), &p2p);
    EXPECT_EQ(s.statusText, QString::fromLatin1(c.status));
    EXPECT_EQ(s.tone, c.tone) << c.status;
    // Compares only how the explanation begins, so wording that follows the expected start does
    // not matter here.
    EXPECT_TRUE(s.explanation.startsWith(c.explanationStart)) << s.explanation.toStdString();
  }
}

TEST(NasOfflineStatusTest, NoLookupWithoutDeviceIdOrClient) {
  RecordingP2P p2p;
  p2p.failure = P2PFailure::punch;
  // The client would report a punch failure if asked, so the plain offline text shows that the
  // empty id kept its answer out.
  const NasOfflineStatus s = NasOfflineStatus::of(true, false, QString(), &p2p);
  EXPECT_TRUE(p2p.asked.isEmpty());
  EXPECT_TRUE(s.explanation.startsWith(QStringLiteral("NAS offline.")));
  EXPECT_TRUE(NasOfflineStatus::of(true, false, QStringLiteral("nas-1"), nullptr)
                  .explanation.startsWith(QStringLiteral("NAS offline.")));
  // Called for its side effect alone. The earlier calls left the list empty, so a single entry
  // proves one lookup, made with the device id itself.
  NasOfflineStatus::of(true, false, QStringLiteral("nas-1"), &p2p);
  EXPECT_EQ(p2p.asked, QStringList{QStringLiteral("nas-1")});
}

}  // namespace
}  // namespace lk
