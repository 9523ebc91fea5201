/*
 * Checks the panel's headline, sums and job lines without any QML, on a virtual clock that moves
 * only when a test advances it. Each test makes jobs with rates on that clock, feeds bytes to the
 * rates, and compares the view built from them.
 */
#include <gtest/gtest.h>

#include "features/files/uploads/upload_panel.h"
#include "support/virtual_timer_source.h"

namespace lk {
namespace {

constexpr qint64 kMB = 1024 * 1024;

class UploadPanelTest : public ::testing::Test {
public:
  // The rate starts at the clock's present time, so a job's warm-up runs from the moment it is
  // made here.
  UploadJob job(const char* id, UploadJobStatus status, qint64 size = 10 * kMB, double fraction = 0,
                std::optional<QString> error = std::nullopt) {
    UploadJob j;
    j.id = QString::fromLatin1(id);
    j.name = j.id + QStringLiteral(".bin");
    j.status = status;
    j.size = size;
    j.fraction = fraction;
    j.errorMessage = std::move(error);
    j.rate = std::make_shared<TransferRate>(timers_);
    return j;
  }

  // Jobs and holds are locals of a test body, so this clock outlives them, as they require.
  test::VirtualTimerSource timers_;
};

TEST_F(UploadPanelTest, HeadlineInItsOrder) {
  using S = UploadJobStatus;
  const struct {
    std::vector<UploadJobStatus> statuses;
    const char* headline;
  } cases[] = {
      {{S::running, S::waiting}, "Uploading 1 file…"},
      {{S::running, S::failed, S::running}, "Uploading 2 files…"},
      {{S::waiting, S::failed}, "Waiting for connection…"},
      {{S::failed, S::done, S::failed}, "2 uploads failed"},
      {{S::failed}, "1 upload failed"},
      {{S::done, S::done}, "Uploads complete"},
  };
  for (const auto& c : cases) {
    QList<UploadJob> jobs;
    // The rows may share one id, since the headline looks at the statuses alone.
    for (UploadJobStatus status : c.statuses) jobs.append(job("j", status));
    EXPECT_EQ(uploadPanelHeadline(jobs), QString::fromUtf8(c.headline)) << c.headline;
  }
}

TEST_F(UploadPanelTest, SummaryAddsUpTheJobsThatHaveNotFailed) {
  QList<UploadJob> jobs = {job("a", UploadJobStatus::running, 10 * kMB, 0.5),
                           job("b", UploadJobStatus::done, 4 * kMB, 1.0),
                           job("c", UploadJobStatus::failed, 100 * kMB, 0.25, QStringLiteral("This NAS is full")),
                           job("d", UploadJobStatus::failed, 1 * kMB, 0, QStringLiteral("second error")),
                           job("e", UploadJobStatus::waiting, 2 * kMB, 0.25)};
  jobs[0].rate->add(0);
  // Four seconds is past the 3 s warm-up, so the rate has a speed to give.
  timers_.advance(4000);
  jobs[0].rate->add(4 * kMB);  // 1 MB/s
  TimeLeftHold hold(timers_);
  const UploadPanelView view = buildUploadPanel(jobs, hold);
  EXPECT_EQ(view.summary.headline, QStringLiteral("Uploading 1 file…"));
  // Failed rows count here too: 2.0 / 5 = 0.4.
  EXPECT_DOUBLE_EQ(view.summary.meanFraction, (0.5 + 1.0 + 0.25 + 0 + 0.25) / 5);
  EXPECT_TRUE(view.summary.anyFailed);
  EXPECT_TRUE(view.summary.anyRunning);
  // The first failed row in list order gives the error; the second one's is left out.
  EXPECT_EQ(view.summary.firstError, QStringLiteral("This NAS is full"));
  // Total 16 MB, done 5 + 4 + 0.5 MB; the running job's 1 MB/s for the 6.5 MB left.
  EXPECT_EQ(view.summary.line, QStringLiteral("9.5 MB of 16.0 MB · 1.0 MB/s · about 7 sec left"));
  // Only the running job has a line of its own.
  EXPECT_EQ(view.jobLines.keys(), QStringList{QStringLiteral("a")});
  // The job's own line divides its 5 MB left by 1 MB/s, while the summary above rounds 6.5 s up to
  // 7.
  EXPECT_EQ(view.jobLines.value(QStringLiteral("a")),
            QStringLiteral("5.0 MB of 10.0 MB · 1.0 MB/s · about 5 sec left"));
}

TEST_F(UploadPanelTest, SpeedSumIsNoneWhileAnyRunningJobHasNone) {
  QList<UploadJob> jobs = {job("a", UploadJobStatus::running, 10 * kMB, 0.5),
                           job("b", UploadJobStatus::running, 10 * kMB, 0.1)};
  jobs[0].rate->add(0);
  timers_.advance(4000);
  jobs[0].rate->add(4 * kMB);
  jobs[1].rate = std::make_shared<TransferRate>(timers_);  // turned running just now
  jobs[1].rate->add(1 * kMB);
  TimeLeftHold hold(timers_);
  UploadPanelView view = buildUploadPanel(jobs, hold);
  // Job a alone would give 1 MB/s, but job b is still warming up. The bytes are known all the
  // same: 5 + 1 MB.
  EXPECT_EQ(view.summary.line, QStringLiteral("6.0 MB of 20.0 MB · calculating…"));
  timers_.advance(3000);
  jobs[1].rate->add(4 * kMB);  // 1 MB/s, and job a's 4 MB over 7 s
  view = buildUploadPanel(jobs, hold);
  ASSERT_TRUE(view.summary.line);
  // 1 + 4/7 MB/s is about 1.57, shown as 1.6. The time left is not compared: it comes from the
  // smoothed sum, in which job a still leans towards its earlier 1 MB/s.
  EXPECT_TRUE(view.summary.line->startsWith(QStringLiteral("6.0 MB of 20.0 MB · 1.6 MB/s · ")));
}

TEST_F(UploadPanelTest, NoSummaryLineWithoutARunningJob) {
  // Half sent and with a rate of its own, yet a waiting job gets no line.
  const QList<UploadJob> jobs = {job("a", UploadJobStatus::waiting, 10 * kMB, 0.5)};
  TimeLeftHold hold(timers_);
  const UploadPanelView view = buildUploadPanel(jobs, hold);
  EXPECT_FALSE(view.summary.line);
  EXPECT_FALSE(view.summary.anyRunning);
  EXPECT_TRUE(view.jobLines.isEmpty());
}

}  // namespace
}  // namespace lk
