/*
 * Checks which signals and targets each kind of event reaches, using fakes in place of the file
 * browser, the update sink and the notification sink. The fixture wires the fakes to a dispatcher,
 * and the tests build events from JSON text and compare what the fakes recorded. The fakes only
 * store values and count calls, so a test sets the browser's NAS and drive first and reads
 * goneError afterwards.
 */
#include "core/api/realtime_dispatcher.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include "core/api/realtime_signals.h"
#include "core/api/realtime_targets.h"

namespace lk {
namespace {

QJsonObject event(const char* json) { return QJsonDocument::fromJson(json).object(); }

// An empty nas stands for the active NAS and an empty drive for no open drive; goneError stays
// empty until the dispatcher reports a lost drive.
class FakeBrowser final : public RealtimeFilesBrowser {
public:
  int refreshes = 0;
  std::optional<QString> nas;
  std::optional<QString> drive;
  std::optional<QString> goneError;
  void scheduleRealtimeRefresh() override { ++refreshes; }
  std::optional<QString> browseNasId() const override { return nas; }
  std::optional<QString> driveId() const override { return drive; }
  void showDriveGone(const QString& error) override { goneError = error; }
};

// Plays both sinks at once, with separate lists, so one event can be seen in either or both.
class Recorder final : public RealtimeUpdateSink, public RealtimeNotificationSink {
public:
  QStringList updates;
  QStringList offered;
  void ingest(const QJsonObject& e) override { updates << e.value("type").toString(); }
  void offerEvent(const QJsonObject& e) override { offered << e.value("type").toString(); }
};

struct Dispatch : ::testing::Test {
  // Declared before the dispatcher, which keeps a reference to it.
  RealtimeSignals signals_;
  RealtimeDispatcher dispatcher{signals_};
  FakeBrowser browser;
  Recorder recorder;
  void SetUp() override {
    dispatcher.setFilesBrowser(&browser);
    dispatcher.setUpdateSink(&recorder);
    dispatcher.setNotificationSink(&recorder);
  }
  // The order must match signalDelta in the table test, which compares by index.
  std::array<int, 4> counters() const {
    return {signals_.mediaEvents(), signals_.driveEvents(), signals_.membersEvents(), signals_.albumImportEvents()};
  }
};

TEST_F(Dispatch, EachTypeReachesItsSignalsAndTargets) {
  struct Case {
    const char* json;
    std::array<int, 4> signalDelta;  // media, drive, members, album import
    int refreshes;
    bool update;
  };
  // Near misses are included: another sync type, a numeric or missing type, and upper case, which
  // must not match file:.
  const Case cases[] = {
      {R"({"type":"file:created","data":{"name":"a"}})", {1, 0, 0, 0}, 1, false},
      {R"({"type":"file:whatever"})", {1, 0, 0, 0}, 1, false},
      {R"({"type":"sync:folder_updated","data":{"sync_folder_id":"s"}})", {1, 0, 0, 0}, 1, false},
      {R"({"type":"sync:conflict"})", {0, 0, 0, 0}, 0, false},
      {R"({"type":"drive:connected"})", {0, 1, 0, 0}, 0, false},
      {R"({"type":"drive:error"})", {0, 1, 0, 0}, 0, false},
      {R"({"type":"drive:disconnected","data":{"drive_id":"x"}})", {0, 1, 0, 0}, 0, false},
      {R"({"type":"acl:changed","data":{"folder_id":"f"}})", {0, 0, 1, 0}, 0, false},
      {R"({"type":"access:approved"})", {0, 0, 1, 0}, 0, false},
      {R"({"type":"album_import:progress"})", {0, 0, 0, 1}, 0, false},
      {R"({"type":"update:available"})", {0, 0, 0, 0}, 0, true},
      {R"({"type":"alert:new","message":"m"})", {0, 0, 0, 0}, 0, false},
      {R"({"type":"access:request"})", {0, 0, 0, 0}, 0, false},
      {R"({"type":42})", {0, 0, 0, 0}, 0, false},
      {R"({"data":{}})", {0, 0, 0, 0}, 0, false},
      {R"({"type":"FILE:created"})", {0, 0, 0, 0}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // The fixture is shared by the cases and its counts keep growing, so only the differences are
    // compared.
    const auto before = counters();
    const int refreshesBefore = browser.refreshes;
    const qsizetype updatesBefore = recorder.updates.size();
    const qsizetype offeredBefore = recorder.offered.size();
    dispatcher.dispatch(event(c.json));
    const auto after = counters();
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(after[i] - before[i], c.signalDelta[i]) << "signal " << i;
    EXPECT_EQ(browser.refreshes - refreshesBefore, c.refreshes);
    EXPECT_EQ(recorder.updates.size() - updatesBefore, c.update ? 1 : 0);
    EXPECT_EQ(recorder.offered.size() - offeredBefore, 1) << "every event is offered to the notifications";
  }
  EXPECT_FALSE(browser.goneError) << "drive x was not open";
}

// The notice needs three things at once: a text drive id, no other NAS being browsed, and that
// very drive open. The first three events fall short, the fourth meets all of them.
TEST_F(Dispatch, DriveGoneOnlyForTheOpenDriveOfTheActiveNas) {
  const QJsonObject gone = event(R"({"type":"drive:disconnected","data":{"drive_id":"d1"}})");
  browser.drive = "d1";
  browser.nas = "other-nas";
  dispatcher.dispatch(gone);
  EXPECT_FALSE(browser.goneError) << "the browser shows another NAS";
  browser.nas.reset();
  browser.drive = "d2";
  dispatcher.dispatch(gone);
  EXPECT_FALSE(browser.goneError) << "another drive is open";
  dispatcher.dispatch(event(R"({"type":"drive:disconnected","data":{"drive_id":1}})"));
  EXPECT_FALSE(browser.goneError) << "a drive id that is not text";
  browser.drive = "d1";
  dispatcher.dispatch(gone);
  EXPECT_EQ(browser.goneError, "This drive is no longer connected.");
  // The signal is raised by all four events, also by those that gave no notice.
  EXPECT_EQ(signals_.driveEvents(), 4);
}

TEST_F(Dispatch, WorksWithoutTargetsAndSignalsNotify) {
  RealtimeSignals bare;
  RealtimeDispatcher alone(bare);
  // Still -1 if no signal came; the handler gets the new count, so one media event makes it 1.
  int notified = -1;
  QObject::connect(&bare, &RealtimeSignals::mediaEventsChanged, [&](int v) { notified = v; });
  alone.dispatch(event(R"({"type":"file:deleted"})"));
  alone.dispatch(event(R"({"type":"drive:disconnected","data":{"drive_id":"d"}})"));
  alone.dispatch(event(R"({"type":"update:failed"})"));
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(bare.driveEvents(), 1);
}

}  // namespace
}  // namespace lk
