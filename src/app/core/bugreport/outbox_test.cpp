/*
 * Runs the outbox against a real temporary folder, with scripted sinks and a virtual clock in
 * place of services and waiting. The fixture tests build an outbox, enqueue, flush, and then read
 * the files under "pending" or "sent" to see what was recorded. Some edit those files between the
 * steps to reach states that would otherwise take hundreds of attempts or real damage. Separate
 * tests cover the back-off table and the sinks on their own. The last pair restarts this binary as
 * a child that kills itself after a chosen write step, and the parent then checks what is left on
 * disk.
 */
#include "core/bugreport/outbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <stdexcept>

#include "core/bugreport/log_json.h"
#include "core/bugreport/outbox_status.h"
#include "core/utils/json/json_read.h"
#include "core/utils/pending.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

// Readable failure output for texts.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace lk {
namespace {

// The type name matters here: the outbox stores it as the entry's message, and a test below
// expects "SinkDown" instead of the what() text.
struct SinkDown : std::runtime_error {
  SinkDown() : std::runtime_error("connection refused") {}
};

// A sink that answers from a script (the last answer repeats), records what it got,
// and can be held until the test opens its gate.
class ScriptedSink final : public ReportSink {
public:
  // The script needs at least one answer, since send reads the first one without checking for an
  // empty list.
  explicit ScriptedSink(QString id, QList<SinkResult> script = {SinkResult{SinkStatus::ok, {}, {}}})
      : id_(std::move(id)), script_(std::move(script)) {}

  QString id() const override { return id_; }
  QCoro::Task<SinkResult> send(BugReport report) override {
    // Recorded before the gate, so a test can wait until the sink has the report while its answer
    // is still held back.
    received.append(report);
    ++active;
    // The peak stays readable after the sends have ended; a value of 1 shows that no two
    // overlapped.
    maxActive = std::max(maxActive, active);
    // The local copy keeps this gate alive across the suspension, even if hold() puts a new one in
    // gate_ meanwhile.
    std::shared_ptr<Pending<void>> gate = gate_;
    if (gate) co_await *gate;
    --active;
    // The flag is cleared first, so exactly one send fails and the script is not advanced by it.
    if (throwNext) {
      throwNext = false;
      throw SinkDown();
    }
    // Takes answers until one is left and then repeats that one: {retryable, ok} gives retryable
    // once and ok from then on.
    SinkResult result = script_.size() > 1 ? script_.takeFirst() : script_.first();
    co_return result;
  }

  void hold() { gate_ = Pending<void>::create(); }
  // The opened gate stays in gate_, so later sends await one that is already set and pass straight
  // through. The second report of the shared flush test depends on that.
  void release() {
    if (gate_) gate_->set();
  }

  QList<BugReport> received;
  bool throwNext = false;
  int active = 0;
  int maxActive = 0;

private:
  QString id_;
  QList<SinkResult> script_;
  std::shared_ptr<Pending<void>> gate_;
};

SinkResult ok(std::optional<QString> remoteId = std::nullopt) { return {SinkStatus::ok, std::nullopt, remoteId}; }
SinkResult retryable(std::optional<QString> message = QStringLiteral("offline")) {
  return {SinkStatus::retryable, message, std::nullopt};
}

// Equal arguments give equal reports, which lets the crash test compare a delivered report with a
// newly made one. The attachments differ in length and content (1000 bytes of 'a', 1001 of 'b'),
// so a swapped or cut file shows up as a difference.
BugReport makeReport(const QString& id, int attachments = 2) {
  BugReport::Fields f;
  f.id = id;
  f.createdAt = QDateTime(QDate(2026, 1, 1), QTime(11, 59, 0, 250), Qt::UTC);
  f.text = QStringLiteral("The upload of %1 stalls").arg(id);
  f.signalValues = TextMap{{QStringLiteral("app.version"), QStringLiteral("1.4.0")}};
  f.currentLogs = {LogEntry(QStringLiteral("upload"), QStringLiteral("warn"), QStringLiteral("stalled"), f.createdAt)};
  for (int i = 0; i < attachments; ++i) {
    f.attachments.append(Attachment{AttachmentKind::image, QStringLiteral("image/jpeg"),
                                    QStringLiteral("photo-%1.jpg").arg(i), QByteArray(1000 + i, char('a' + i))});
  }
  return BugReport(std::move(f));
}

// A file that cannot be opened reads as empty, so a missing one surfaces as a failed comparison.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT leaves this helper but not the calling test, which runs on with the failure
// recorded.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// lstat looks at the path itself instead of following a link. The struct starts zeroed, so a
// failed call gives 0, which matches neither 0700 nor 0600.
unsigned modeOf(const QString& path) {
  struct stat info {};
  ::lstat(QFile::encodeName(path).constData(), &info);
  return info.st_mode & 0777;
}

class OutboxTest : public ::testing::Test {
protected:
  // Has to run before the other helpers, which use outbox unchecked. A second call replaces the
  // outbox over the same folder and clock, so reports already on disk carry over to the new one.
  void make(QList<std::shared_ptr<ReportSink>> sinks) {
    outbox = std::make_unique<Outbox>(dir.path(), std::make_shared<MultiSink>(std::move(sinks)), timers);
  }
  // An exception thrown in the task comes out of runTask, which the EXPECT_THROW checks on enqueue
  // rely on.
  void enqueue(const BugReport& report) { test::runTask(outbox->enqueue(report)); }
  void flush() { test::runTask(outbox->flush()); }

  QString pending(const QString& id) const { return outbox->pendingFolder() + u'/' + id; }
  QString sent(const QString& id) const { return outbox->sentFolder() + u'/' + id; }
  OutboxStatus statusAt(const QString& folder) const { return OutboxStatus::parse(readAll(folder + "/status.json")); }
  // The sink must already have an entry, because the optional is dereferenced unchecked.
  SinkEntry entryAt(const QString& folder, const QString& sink) const { return *statusAt(folder).entry(sink); }
  void advanceSeconds(qint64 s) { timers->advance(s * 1000); }

  // Declared before outbox and therefore destroyed after it, so the folder outlives the object
  // that works in it.
  test::TempDir dir;
  std::shared_ptr<test::VirtualTimerSource> timers = std::make_shared<test::VirtualTimerSource>();
  std::shared_ptr<ScriptedSink> nas = std::make_shared<ScriptedSink>(QStringLiteral("nas"));
  std::shared_ptr<ScriptedSink> cloud = std::make_shared<ScriptedSink>(QStringLiteral("cloud"));
  std::unique_ptr<Outbox> outbox;
};

TEST_F(OutboxTest, EnqueueWritesAPrivateWholeReportAndDeliveryMovesItToSent) {
  nas = std::make_shared<ScriptedSink>(QStringLiteral("nas"), QList<SinkResult>{ok(QStringLiteral("n-1"))});
  make({nas, cloud});
  const BugReport report = makeReport(QStringLiteral("r1"));
  enqueue(report);

  const QString folder = pending(QStringLiteral("r1"));
  EXPECT_EQ(readAll(folder + "/report.json"), report.toStorageJson().toText());
  EXPECT_EQ(readAll(folder + "/attachments/1"), report.attachments()[1].bytes);
  // No sink has been tried yet, so "sinks" is empty. The time is the virtual clock's 12:00:00, not
  // the report's own creation time of 11:59.
  EXPECT_EQ(readAll(folder + "/status.json"), QByteArray(R"({"sinks":{},"enqueued_at":"2026-01-01T12:00:00.000Z"})"));
  for (const QString& path : {outbox->rootFolder(), outbox->pendingFolder(), folder, folder + "/attachments"})
    EXPECT_EQ(modeOf(path), 0700u) << path.toStdString();
  for (const QString& path : {folder + "/report.json", folder + "/status.json", folder + "/attachments/0"})
    EXPECT_EQ(modeOf(path), 0600u) << path.toStdString();
  EXPECT_EQ(test::runTask(outbox->pendingIds()), QStringList{QStringLiteral("r1")});

  advanceSeconds(5);
  flush();
  ASSERT_EQ(nas->received.size(), 1);
  // The first sink gets the report exactly as enqueued, since no other sink has given a remote id
  // yet.
  EXPECT_EQ(nas->received[0], report);
  ASSERT_EQ(cloud->received.size(), 1);
  // Sinks are served in list order, so the id that nas returned reaches cloud within the same
  // flush.
  EXPECT_EQ(cloud->received[0].remoteIds(), (TextMap{{QStringLiteral("nas"), QStringLiteral("n-1")}}));
  EXPECT_FALSE(QFileInfo::exists(folder));
  // Enqueued at 12:00:00 and flushed 5 s later, hence the "sent_at" of 12:00:05 appended after the
  // existing keys.
  EXPECT_EQ(readAll(sent(QStringLiteral("r1")) + "/status.json"),
            QByteArray(R"({"sinks":{"nas":{"status":"ok","message":null,"remote_id":"n-1","attempts":1,)"
                       R"("next_at":null},"cloud":{"status":"ok","message":null,"remote_id":null,"attempts":1,)"
                       R"("next_at":null}},"enqueued_at":"2026-01-01T12:00:00.000Z",)"
                       R"("sent_at":"2026-01-01T12:00:05.000Z"})"));
  EXPECT_EQ(modeOf(outbox->sentFolder()), 0700u);
  EXPECT_TRUE(test::runTask(outbox->pendingIds()).isEmpty());
}

TEST_F(OutboxTest, ConcurrentFlushesShareOneDeliveryThatTakesInLateReports) {
  make({nas});
  enqueue(makeReport(QStringLiteral("r1")));
  // The gate must be in place before the flush starts, or r1 could be delivered before the second
  // report is enqueued.
  nas->hold();
  test::Started<void> first(outbox->flush());
  test::Started<void> second(outbox->flush());
  // Waiting for r1 to reach the sink proves that the delivery is under way, so r2 really is a late
  // arrival and not part of the first listing.
  ASSERT_TRUE(test::waitUntil([&] { return nas->received.size() == 1; }));
  enqueue(makeReport(QStringLiteral("r2")));
  // Gives both flushes the chance to finish too early before the checks that they have not.
  test::drainEvents();
  EXPECT_FALSE(first.done());
  EXPECT_FALSE(second.done());

  nas->release();
  ASSERT_TRUE(test::waitUntil([&] { return first.done() && second.done(); }));
  first.result();
  second.result();
  ASSERT_EQ(nas->received.size(), 2);
  EXPECT_EQ(nas->received[0].id(), QStringLiteral("r1"));
  EXPECT_EQ(nas->received[1].id(), QStringLiteral("r2"));
  // Two flushes delivering side by side would have raised this to 2.
  EXPECT_EQ(nas->maxActive, 1);
  EXPECT_TRUE(QFileInfo::exists(sent(QStringLiteral("r2"))));
  flush();  // a new flush after the shared one: nothing left
  EXPECT_EQ(nas->received.size(), 2);
}

// The tries happen at 12:00:00, 12:00:30 and 12:01:30, and set waits of 30, 60 and 120 s. The
// third therefore leaves "next_at" at 12:03:30.
TEST_F(OutboxTest, RetryableSinkBacksOffAndIsSkippedUntilItsTime) {
  nas = std::make_shared<ScriptedSink>(QStringLiteral("nas"), QList<SinkResult>{retryable()});
  make({nas});
  enqueue(makeReport(QStringLiteral("r1")));
  const QString folder = pending(QStringLiteral("r1"));
  flush();
  flush();  // not due yet
  EXPECT_EQ(nas->received.size(), 1);
  advanceSeconds(30);
  flush();
  advanceSeconds(60);
  flush();
  ASSERT_EQ(nas->received.size(), 3);
  const SinkEntry entry = entryAt(folder, QStringLiteral("nas"));
  EXPECT_EQ(entry.attempts, 3);
  EXPECT_EQ(entry.nextAt, timers->now().addSecs(120));
  EXPECT_TRUE(readAll(folder + "/status.json")
                  .contains(R"({"status":"retryable","message":"offline","remote_id":null,"attempts":3,)"
                            R"("next_at":"2026-01-01T12:03:30.000Z"})"));
  // At 12:03:29 the sink is one second short of its time and is skipped; at exactly 12:03:30 it
  // counts as due, so the bound is inclusive.
  advanceSeconds(119);
  flush();
  EXPECT_EQ(nas->received.size(), 3);
  advanceSeconds(1);
  flush();
  EXPECT_EQ(nas->received.size(), 4);
}

// The wait is 30 s times 2^(attempts-1): 7 attempts give 1920, and 8 would give 3840 and are
// capped at 3600. The row with 400 covers a power far beyond what qint64 can hold, so the result
// must not come from an overflowed product.
TEST(OutboxBackoff, DoublesFromThirtySecondsUpToAnHour) {
  const std::pair<qint64, qint64> table[] = {{1, 30},  {2, 60},   {3, 120},  {4, 240},  {5, 480},
                                             {6, 960}, {7, 1920}, {8, 3600}, {9, 3600}, {400, 3600}};
  for (const auto& [attempts, seconds] : table) EXPECT_EQ(Outbox::backoffSeconds(attempts), seconds) << attempts;
}

TEST_F(OutboxTest, CeilingsTurnRetryableIntoPermanent) {
  struct Case {
    const char* name;
    qint64 attemptsBefore;
    qint64 ageSeconds;
    std::optional<QString> message;
    // Left empty when the case has to stay retryable.
    QString expected;
  };
  // The attempt being made is counted: 399 earlier ones plus this one reach the ceiling of 400,
  // while 398 plus one do not. The age case sits exactly on the seven days, so that bound is
  // inclusive too, even at the first attempt.
  const Case cases[] = {
      {"400th attempt", 399, 0, QStringLiteral("offline"), QStringLiteral("attempt ceiling reached (last: offline)")},
      {"399th attempt", 398, 0, QStringLiteral("offline"), QString()},
      {"a week old", 0, 7 * 24 * 3600, QStringLiteral("502"), QStringLiteral("attempt ceiling reached (last: 502)")},
      {"no message", 399, 0, std::nullopt, QStringLiteral("attempt ceiling reached (last: null)")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nas = std::make_shared<ScriptedSink>(QStringLiteral("nas"), QList<SinkResult>{retryable(c.message)});
    make({nas});
    // The cases share one folder, and an id already pending or sent is refused, so each needs its
    // own. The second case's report is still pending when later cases flush; the checks look at
    // the current id alone, so it does not disturb them.
    const QString id = QStringLiteral("c%1").arg(++n);
    enqueue(makeReport(id));
    if (c.attemptsBefore > 0) {
      OutboxStatus status = statusAt(pending(id));
      // Puts the earlier attempts straight into the file. Without a next time the entry is due at
      // once, so no clock advance is needed.
      status.setEntry(QStringLiteral("nas"),
                      SinkEntry{SinkStatus::retryable, c.message, std::nullopt, c.attemptsBefore, std::nullopt});
      writeAll(pending(id) + "/status.json", status.toJson());
    }
    advanceSeconds(c.ageSeconds);
    flush();
    if (c.expected.isEmpty()) {
      EXPECT_EQ(entryAt(pending(id), QStringLiteral("nas")).status, SinkStatus::retryable);
      continue;
    }
    ASSERT_TRUE(QFileInfo::exists(sent(id)));
    const SinkEntry entry = entryAt(sent(id), QStringLiteral("nas"));
    EXPECT_EQ(entry.status, SinkStatus::permanent);
    EXPECT_EQ(entry.message, c.expected);
    // The attempt that hits the ceiling is itself counted, and a permanent entry keeps no next
    // time.
    EXPECT_EQ(entry.attempts, c.attemptsBefore + 1);
    EXPECT_FALSE(entry.nextAt);
  }
}

TEST_F(OutboxTest, OnlyTheUnfinishedSinkIsCalledLaterWithTheOtherSinksRemoteId) {
  nas = std::make_shared<ScriptedSink>(QStringLiteral("nas"), QList<SinkResult>{ok(QStringLiteral("n-7"))});
  cloud = std::make_shared<ScriptedSink>(QStringLiteral("cloud"), QList<SinkResult>{retryable(), ok()});
  make({nas, cloud});
  enqueue(makeReport(QStringLiteral("r1")));
  flush();
  EXPECT_TRUE(QFileInfo::exists(pending(QStringLiteral("r1"))));
  EXPECT_EQ(entryAt(pending(QStringLiteral("r1")), QStringLiteral("nas")).remoteId, QStringLiteral("n-7"));

  // The first failure set a wait of 30 s for cloud, so an earlier flush would skip it.
  advanceSeconds(30);
  flush();
  EXPECT_EQ(nas->received.size(), 1);
  ASSERT_EQ(cloud->received.size(), 2);
  // nas is not called in this flush, so its id can only come from the entry saved in status.json.
  EXPECT_EQ(cloud->received[1].remoteIds().value(QStringLiteral("nas")), QStringLiteral("n-7"));
  const SinkEntry entry = entryAt(sent(QStringLiteral("r1")), QStringLiteral("cloud"));
  EXPECT_EQ(entry.status, SinkStatus::ok);
  EXPECT_EQ(entry.attempts, 2);
}

// A throwing sink is handled like one that answered retryable, and the sinks after it are still
// served in the same flush.
TEST_F(OutboxTest, ThrowingSinkCountsAsRetryableWithItsTypeName) {
  make({nas, cloud});
  enqueue(makeReport(QStringLiteral("r1")));
  nas->throwNext = true;
  flush();
  const SinkEntry entry = entryAt(pending(QStringLiteral("r1")), QStringLiteral("nas"));
  EXPECT_EQ(entry.status, SinkStatus::retryable);
  EXPECT_EQ(entry.message, QStringLiteral("SinkDown"));
  EXPECT_EQ(cloud->received.size(), 1);
}

TEST_F(OutboxTest, UnreadableReportsAreFinalizedIntoSent) {
  struct Case {
    const char* name;
    std::function<void(const QString& folder)> damage;
    QString message;
  };
  // Each damage fails at a different stage of loading, and the stored message names the exception
  // type raised there.
  const Case cases[] = {
      {"corrupt report.json", [](const QString& f) { writeAll(f + "/report.json", "{\"id\":"); },
       QStringLiteral("unreadable: JsonFormatError")},
      {"missing attachment", [](const QString& f) { QFile::remove(f + "/attachments/1"); },
       QStringLiteral("unreadable: OutboxFileError")},
      {"bad log entry",
       [](const QString& f) {
         // Removing the level leaves valid JSON, so the failure comes from reading the log entry
         // and not from the parser. replace() edits the array in place; if the searched text were
         // absent, the report would stay readable and the case would fail.
         QByteArray text = readAll(f + "/report.json");
         writeAll(f + "/report.json", text.replace("\"level\":\"warn\",", ""));
       },
       QStringLiteral("unreadable: LogFormatError")},
      {"newer schema",
       [](const QString& f) {
         // Just the version number is raised, so the refusal rests on the schema check and not on
         // damaged content.
         QByteArray text = readAll(f + "/report.json");
         writeAll(f + "/report.json", text.replace("\"schema_version\":1", "\"schema_version\":2"));
       },
       QStringLiteral("unreadable: BugReportSchemaTooNewException")},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud = std::make_shared<ScriptedSink>(QStringLiteral("cloud"), QList<SinkResult>{retryable()});
    make({nas, cloud});
    const QString id = QStringLiteral("u%1").arg(++n);
    enqueue(makeReport(id));
    // A finished sink stays as it is; the unfinished one keeps its attempts.
    OutboxStatus status = statusAt(pending(id));
    status.setEntry(QStringLiteral("nas"), SinkEntry{SinkStatus::ok, {}, QStringLiteral("n-1"), 1, {}});
    status.setEntry(QStringLiteral("cloud"), SinkEntry{SinkStatus::retryable, QStringLiteral("offline"),
                                                       QStringLiteral("c-1"), 4, std::nullopt});
    // An unknown key that an ordinary flush would preserve. It is set to show that finalizing an
    // unreadable report drops it.
    status.setMember(QStringLiteral("note"), "\"kept only while readable\"");
    writeAll(pending(id) + "/status.json", status.toJson());
    c.damage(pending(id));
    flush();
    ASSERT_TRUE(QFileInfo::exists(sent(id)));
    EXPECT_FALSE(QFileInfo::exists(pending(id)));
    EXPECT_EQ(entryAt(sent(id), QStringLiteral("nas")), (SinkEntry{SinkStatus::ok, {}, QStringLiteral("n-1"), 1, {}}));
    // Nothing was sent, so the count stays at 4, and the remote id from earlier tries is kept. The
    // status and the message are what change.
    EXPECT_EQ(entryAt(sent(id), QStringLiteral("cloud")),
              (SinkEntry{SinkStatus::permanent, c.message, QStringLiteral("c-1"), 4, std::nullopt}));
    const OutboxStatus final = statusAt(sent(id));
    EXPECT_EQ(final.member(QStringLiteral("enqueued_at")), QByteArray("\"2026-01-01T12:00:00.000Z\""));
    EXPECT_FALSE(final.member(QStringLiteral("note")));
    EXPECT_TRUE(final.member(QStringLiteral("sent_at")));
  }
  EXPECT_TRUE(cloud->received.isEmpty());
}

// With the status file unusable, neither past attempts nor the enqueue time can be recovered. The
// entry starts again at 0 attempts, and "enqueued_at" takes the moment of finalizing, 12:00:09.
// The report is not sent even though its report.json is intact.
TEST_F(OutboxTest, UnreadableStatusIsFinalizedWithEveryUnfinishedSinkPermanent) {
  make({nas, cloud});
  enqueue(makeReport(QStringLiteral("r1")));
  writeAll(pending(QStringLiteral("r1")) + "/status.json", "not json");
  advanceSeconds(9);
  flush();
  const OutboxStatus status = statusAt(sent(QStringLiteral("r1")));
  EXPECT_EQ(status.entry(QStringLiteral("nas")),
            (SinkEntry{SinkStatus::permanent, QStringLiteral("unreadable: JsonFormatError"), {}, 0, {}}));
  EXPECT_EQ(status.member(QStringLiteral("enqueued_at")), QByteArray("\"2026-01-01T12:00:09.000Z\""));
}

TEST_F(OutboxTest, StatusThatCannotBeFinalizedStaysPendingAndIsTriedAgain) {
  make({nas});
  enqueue(makeReport(QStringLiteral("r1")));
  const QString path = pending(QStringLiteral("r1")) + "/status.json";
  // Valid JSON with a sink status that does not exist: the file parses, but the strict reading of
  // the entry throws. Unlike a file that is not JSON at all, this one is left as it is.
  const QByteArray odd = R"({"sinks":{"nas":{"status":"lost","attempts":2}},"enqueued_at":"2026-01-01T12:00:00Z"})";
  writeAll(path, odd);
  // Both flushes must end without an exception, and the second shows that the report left behind
  // does not block later runs.
  flush();
  flush();
  EXPECT_EQ(readAll(path), odd);
  EXPECT_EQ(test::runTask(outbox->pendingIds()), QStringList{QStringLiteral("r1")});
  EXPECT_TRUE(nas->received.isEmpty());
}

// With no sinks, "every sink is final" would hold trivially and move the report to "sent"
// undelivered. It has to wait in "pending" until sinks are configured.
TEST_F(OutboxTest, WithoutSinksReportsStayUntouched) {
  make({});
  enqueue(makeReport(QStringLiteral("r1")));
  const QByteArray before = readAll(pending(QStringLiteral("r1")) + "/status.json");
  flush();
  EXPECT_EQ(readAll(pending(QStringLiteral("r1")) + "/status.json"), before);
  EXPECT_FALSE(QFileInfo::exists(outbox->sentFolder()));
}

TEST_F(OutboxTest, FlushKeepsOtherStatusKeysWhereTheyAre) {
  nas = std::make_shared<ScriptedSink>(QStringLiteral("nas"), QList<SinkResult>{retryable(), ok()});
  make({nas});
  enqueue(makeReport(QStringLiteral("r1")));
  const QString path = pending(QStringLiteral("r1")) + "/status.json";
  // The order is chosen to expose a rewrite through QJsonObject, which sorts its keys: "note"
  // stands before "sinks", and "b" before "a". The "old" entry is no valid sink entry and belongs
  // to no configured sink, so it must neither be read strictly nor hold the report back.
  writeAll(path, R"({"note":{"b":1,"a":2},"sinks":{"old":{"x":1}},"enqueued_at":"2026-01-01T12:00:00.000Z"})");
  flush();
  EXPECT_TRUE(readAll(path).startsWith(R"({"note":{"b":1,"a":2},"sinks":{"old":{"x":1},"nas":{"status":"retryable")"));
  advanceSeconds(30);
  flush();
  const QByteArray sentStatus = readAll(sent(QStringLiteral("r1")) + "/status.json");
  EXPECT_TRUE(sentStatus.startsWith(R"({"note":{"b":1,"a":2},"sinks":{"old":{"x":1},"nas":{"status":"ok")"))
      << sentStatus.toStdString();
  // The new key goes to the end, and its time is 30 s after the enqueue, when the second try
  // succeeded.
  EXPECT_TRUE(sentStatus.endsWith(R"("enqueued_at":"2026-01-01T12:00:00.000Z","sent_at":"2026-01-01T12:00:30.000Z"})"));
}

TEST_F(OutboxTest, PendingIdsAreSubFoldersWithoutStagingSortedByCodeUnits) {
  make({nas});
  EXPECT_TRUE(test::runTask(outbox->pendingIds()).isEmpty());  // no folder yet
  // By code unit the order is B (0x42), a (0x61), b (0x62) and then the accented letter (0xE9). A
  // locale-aware sort would place B and the accented letter elsewhere.
  for (const QString& name : {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("B"),
                              QString::fromUtf8("\xc3\xa9"), QStringLiteral(".tmp-c")})
    ASSERT_TRUE(QDir().mkpath(outbox->pendingFolder() + u'/' + name));
  // A plain file in the pending folder is not a report and must not be listed.
  writeAll(outbox->pendingFolder() + "/c", "a file");
  EXPECT_EQ(test::runTask(outbox->pendingIds()), (QStringList{QStringLiteral("B"), QStringLiteral("a"),
                                                              QStringLiteral("b"), QString::fromUtf8("\xc3\xa9")}));
}

TEST_F(OutboxTest, EnqueueRefusesPathNamesAndReportsAlreadyThere) {
  make({nas});
  // An empty name, ".." and "a/b" would lead to some folder other than a direct child of
  // "pending". A name starting with ".tmp-" would be taken for staging and never be delivered.
  for (const QString& id : {QString(), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral(".tmp-x")})
    EXPECT_THROW(enqueue(makeReport(id)), std::invalid_argument) << id.toStdString();
  enqueue(makeReport(QStringLiteral("r1")));
  EXPECT_THROW(enqueue(makeReport(QStringLiteral("r1"))), OutboxFileError);
  flush();
  // The sent folder is checked as well, so a report already delivered cannot be queued and sent a
  // second time.
  EXPECT_THROW(enqueue(makeReport(QStringLiteral("r1"))), OutboxFileError);  // sent already
  EXPECT_EQ(nas->received.size(), 1);
}

// The equal ids stand first and third, so comparing neighbours alone would miss them. The try
// block is there to check the message as well as the type.
TEST(MultiSink, RefusesDuplicateIds) {
  try {
    MultiSink sinks({std::make_shared<ScriptedSink>(QStringLiteral("nas")),
                     std::make_shared<ScriptedSink>(QStringLiteral("cloud")),
                     std::make_shared<ScriptedSink>(QStringLiteral("nas"))});
    FAIL() << "duplicate ids were taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Duplicate ReportSink id: \"nas\"");
  }
}

TEST(MultiSink, SendsOneAfterAnotherSkippingAndPassingRemoteIdsOn) {
  auto nas = std::make_shared<ScriptedSink>(QStringLiteral("nas"), QList<SinkResult>{ok(QStringLiteral("n-1"))});
  auto skipped = std::make_shared<ScriptedSink>(QStringLiteral("file"));
  auto cloud = std::make_shared<ScriptedSink>(QStringLiteral("cloud"), QList<SinkResult>{retryable()});
  MultiSink sinks({nas, skipped, cloud});
  // Holding the first sink makes the order visible: if the sinks ran side by side, cloud would
  // have its report after the events are drained.
  nas->hold();
  test::Started<SinkResults> sending(sinks.sendAll(makeReport(QStringLiteral("r1"), 0), {QStringLiteral("file")}));
  test::drainEvents();
  EXPECT_TRUE(cloud->received.isEmpty());  // waits for the first sink
  nas->release();
  ASSERT_TRUE(test::waitUntil([&] { return sending.done(); }));
  const SinkResults results = sending.result();
  // A skipped sink gives no result at all, so three sinks with one skipped return two pairs, in
  // list order.
  ASSERT_EQ(results.size(), 2);
  EXPECT_EQ(results[0], std::make_pair(QStringLiteral("nas"), ok(QStringLiteral("n-1"))));
  EXPECT_EQ(results[1], std::make_pair(QStringLiteral("cloud"), retryable()));
  EXPECT_TRUE(skipped->received.isEmpty());
  EXPECT_EQ(cloud->received[0].remoteIds().value(QStringLiteral("nas")), QStringLiteral("n-1"));
}

TEST(SinkResult, JsonRoundTripAndStrictReading) {
  const SinkResult result{SinkStatus::permanent, QStringLiteral("gone"), std::nullopt};
  EXPECT_EQ(result.toJson().toText(), QByteArray(R"({"status":"permanent","message":"gone","remote_id":null})"));
  EXPECT_EQ(SinkResult::fromJson(*json_read::parseObject(result.toJson().toText())), result);
  // The texts are all valid JSON objects, so dereferencing the parsed value is fine and the
  // refusal comes from the fields: an unknown status, a missing one, and two values of the wrong
  // type.
  for (const char* bad :
       {R"({"status":"maybe"})", R"({})", R"({"status":"ok","message":3})", R"({"status":"ok","remote_id":[]})"})
    EXPECT_THROW(SinkResult::fromJson(*json_read::parseObject(bad)), JsonFormatError) << bad;
}

// The crash test: a child process (this binary, running the test below) enqueues two
// reports and kills itself with SIGKILL after the n-th write step.
constexpr char kCrashDirVar[] = "LK_OUTBOX_CRASH_DIR";
constexpr char kCrashAtVar[] = "LK_OUTBOX_CRASH_AT";
// Has to match the hook's calls for a report with 3 attachments (1 + 3 + 1 + 1 + 1 + 1); the
// parent works out from it how many reports were published.
constexpr int kStepsPerReport = 8;  // staging, 3 attachments, synced, report, status, published

// The ids differ in their last digit, so the sorted list of pending ids equals the order of
// enqueueing.
QString crashId(int i) { return QStringLiteral("c0ffee00-0000-4000-8000-00000000000%1").arg(i); }

TEST(OutboxCrashChild, EnqueuesUntilKilled) {
  const QString folder = qEnvironmentVariable(kCrashDirVar);
  // In an ordinary run the variable is not set and the test skips itself, so the main process
  // never reaches the kill.
  if (folder.isEmpty()) GTEST_SKIP() << "run by OutboxCrash";
  const int killAt = qEnvironmentVariableIntValue(kCrashAtVar);
  auto timers = std::make_shared<test::VirtualTimerSource>();
  Outbox outbox(folder, std::make_shared<MultiSink>(QList<std::shared_ptr<ReportSink>>{}), timers);
  // The hook runs on a worker thread, hence the atomic. The count goes on across both reports, so
  // step 9 is the staging step of the second.
  auto steps = std::make_shared<std::atomic<int>>(0);
  outbox.setEnqueueStepHookForTesting([steps, killAt](Outbox::EnqueueStep, int) {
    // SIGKILL cannot be caught, so no destructor or cleanup code gets to tidy the folder first.
    if (++*steps == killAt) ::kill(::getpid(), SIGKILL);
  });
  for (int i = 1; i <= 2; ++i) test::runTask(outbox.enqueue(makeReport(crashId(i), 3)));
}

TEST(OutboxCrash, KilledAtEveryWriteStepLeavesNoReportOrAWholeOne) {
  // Covers the 16 steps of two reports plus one run, 17, whose kill is never reached. The kill
  // comes after its step: at 7 no report is published, at 8 the first one is, at 15 still one, and
  // at 16 both are.
  for (int killAt = 1; killAt <= 2 * kStepsPerReport + 1; ++killAt) {
    SCOPED_TRACE(killAt);
    test::TempDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kCrashDirVar), dir.path());
    env.insert(QString::fromLatin1(kCrashAtVar), QString::number(killAt));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same binary with a filter that leaves just the child test to run.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=OutboxCrashChild.EnqueuesUntilKilled")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const bool completes = killAt > 2 * kStepsPerReport;
    // QProcess reports death by a signal as CrashExit. Checking it shows that the kill really
    // happened, so a child that stopped early for another reason does not pass as one.
    ASSERT_EQ(child.exitStatus(), completes ? QProcess::NormalExit : QProcess::CrashExit)
        << child.readAll().toStdString();

    // Published reports: every one whose "published" step ran.
    const int whole = std::min(2, killAt / kStepsPerReport);
    auto timers = std::make_shared<test::VirtualTimerSource>();
    auto nas = std::make_shared<ScriptedSink>(QStringLiteral("nas"));
    Outbox outbox(dir.path(), std::make_shared<MultiSink>(QList<std::shared_ptr<ReportSink>>{nas}), timers);
    QStringList expected;
    for (int i = 1; i <= whole; ++i) expected << crashId(i);
    // A report cut short leaves at most a staging folder, which must not show up here.
    ASSERT_EQ(test::runTask(outbox.pendingIds()), expected);

    // Every status file there is (staging folders too) reads whole.
    const QStringList folders =
        QDir(outbox.pendingFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : folders) {
      const QString status = outbox.pendingFolder() + u'/' + name + "/status.json";
      // A child killed before the status step leaves a staging folder without this file, which is
      // allowed; a half-written file is not.
      if (QFileInfo::exists(status)) {
        EXPECT_NO_THROW(OutboxStatus::parse(readAll(status))) << name.toStdString();
      }
    }

    // The second flush would raise the count below if a delivered report were sent again.
    test::runTask(outbox.flush());
    test::runTask(outbox.flush());
    ASSERT_EQ(nas->received.size(), whole);
    for (int i = 0; i < whole; ++i) EXPECT_EQ(nas->received[i], makeReport(crashId(i + 1), 3));

    // A report cut short can be enqueued again over its staging folder.
    if (whole < 2) {
      // The report that was cut short goes through the whole path again, and comparing it in full
      // shows that nothing from the leftover staging folder got mixed in.
      test::runTask(outbox.enqueue(makeReport(crashId(whole + 1), 3)));
      test::runTask(outbox.flush());
      ASSERT_EQ(nas->received.size(), whole + 1);
      EXPECT_EQ(nas->received.last(), makeReport(crashId(whole + 1), 3));
    }
  }
}

}  // namespace
}  // namespace lk
