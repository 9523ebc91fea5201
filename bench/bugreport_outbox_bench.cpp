// The outbox's cost, as ratios against references measured in the same run:
//  - BM_Enqueue: one report with five 700 KB attachments (files, report.json and
//    status each synced, then one folder rename) against writing the same bytes as
//    one file with one fsync;
//  - BM_Flush200: one flush over 200 due reports with a sink that answers ok at once
//    (each read, its status written, the folder moved to sent) against listing the
//    pending folder alone.
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "bench_support.h"
#include "core/bugreport/outbox.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Every report is accepted without any waiting or network, so a flush measured through this sink
// costs the outbox's own file work and next to nothing for delivery.
class NoOpSink final : public lk::ReportSink {
public:
  QString id() const override { return QStringLiteral("nas"); }
  QCoro::Task<lk::SinkResult> send(lk::BugReport) override {
    lk::SinkResult result{lk::SinkStatus::ok, std::nullopt, std::nullopt};
    co_return result;
  }
};

// Each call takes a new id, so the 200 reports queued by BM_Flush200 stay separate. Attachment i
// is filled with one letter, 'a' + i: with five of them the contents run from 'a' to 'e', so no
// two are alike.
lk::BugReport makeReport(int attachments, qsizetype attachmentBytes) {
  lk::BugReport::Fields f;
  f.id = lk::newReportId();
  f.createdAt = QDateTime::currentDateTimeUtc();
  f.text = QStringLiteral("Uploads stall after the NAS went to sleep");
  f.signalValues = lk::TextMap{{QStringLiteral("app.version"), QStringLiteral("1.4.0")}};
  for (int i = 0; i < 200; ++i)
    f.currentLogs.append(lk::LogEntry(QStringLiteral("upload"), QStringLiteral("info"),
                                      QStringLiteral("piece %1 sent, 35ms").arg(i), f.createdAt));
  for (int i = 0; i < attachments; ++i)
    f.attachments.append(lk::Attachment{lk::AttachmentKind::image, QStringLiteral("image/jpeg"),
                                        QStringLiteral("photo-%1.jpg").arg(i),
                                        QByteArray(attachmentBytes, char('a' + i))});
  return lk::BugReport(std::move(f));
}

// One open, one write and one fsync is about the least that putting these bytes durably on disk
// can cost, which makes it the yardstick for enqueue. The fsync must stay inside, or only a copy
// into the page cache would be timed.
void writeOneSyncedFile(const QString& path, const QByteArray& bytes) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t n = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
  benchmark::DoNotOptimize(n);
  ::fsync(fd);
  ::close(fd);
}

void BM_Enqueue(benchmark::State& state) {
  constexpr int kRounds = 5;
  double ours = 0, reference = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // A new folder each round keeps an enqueue from meeting reports left by the round before.
      lk::test::TempDir dir;
      auto timers = std::make_shared<lk::QtTimerSource>();
      // The sink list is empty, so no delivery can add to the enqueue time.
      lk::Outbox outbox(dir.path(), std::make_shared<lk::MultiSink>(QList<std::shared_ptr<lk::ReportSink>>{}), timers);
      const lk::BugReport report = makeReport(5, 700 * 1000);
      // The reference payload is put together before either clock starts: the report's JSON text
      // plus five times 700,000 bytes, a little over 3.5 MB.
      QByteArray same = report.toStorageJson().toText();
      for (const lk::Attachment& attachment : report.attachments()) same += attachment.bytes;

      auto start = Clock::now();
      // The file goes into the same temporary folder as the outbox, so both sides pay for the same
      // file system.
      writeOneSyncedFile(dir.file(QStringLiteral("reference.bin")), same);
      reference += secondsSince(start);
      start = Clock::now();
      lk::test::runTask(outbox.enqueue(report));
      ours += secondsSince(start);
    }
  }
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  // The sums cover iterations times rounds, 3 * 5 = 15 enqueues. A total of 0.3 s would give 0.3 /
  // 15 * 1e3 = 20 ms each.
  state.counters["ours_ms"] = ours / (state.iterations() * kRounds) * 1e3;
  state.counters["reference_ms"] = reference / (state.iterations() * kRounds) * 1e3;
}
BENCHMARK(BM_Enqueue)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Flush200(benchmark::State& state) {
  constexpr int kReports = 200;
  double ours = 0, reference = 0;
  qsizetype listed = 0;
  for (auto _ : state) {
    // Filling the outbox is kept out of the library's own time; the counters use their own clock
    // and start later.
    state.PauseTiming();
    lk::test::TempDir dir;
    auto timers = std::make_shared<lk::QtTimerSource>();
    auto sinks = std::make_shared<lk::MultiSink>(QList<std::shared_ptr<lk::ReportSink>>{std::make_shared<NoOpSink>()});
    lk::Outbox outbox(dir.path(), sinks, timers);
    for (int i = 0; i < kReports; ++i) lk::test::runTask(outbox.enqueue(makeReport(1, 20 * 1000)));
    state.ResumeTiming();

    auto start = Clock::now();
    // The listing has to come before the flush, while the 200 folders are still pending;
    // afterwards it would read an emptied folder.
    listed += QDir(outbox.pendingFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    reference += secondsSince(start);
    start = Clock::now();
    lk::test::runTask(outbox.flush(), 600000);
    ours += secondsSince(start);
    // A report still pending means that the flush did less than the work being timed, so the
    // figure is rejected.
    if (!outbox.pendingIdsNow().isEmpty()) state.SkipWithError("reports left pending");
  }
  benchmark::DoNotOptimize(listed);
  state.counters["ratio"] = reference > 0 ? ours / reference : 0;
  state.counters["ours_ms"] = ours / state.iterations() * 1e3;
  state.counters["reference_ms"] = reference / state.iterations() * 1e3;
  state.counters["per_report_ms"] = ours / (state.iterations() * kReports) * 1e3;
}
BENCHMARK(BM_Flush200)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
