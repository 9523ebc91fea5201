/*
 * Loads the upload panel in a small QML page and checks what it shows and which requests it
 * raises. Each test builds a fixture of a given page width, hands it job rows, and looks up the
 * panel's items by name. The width decides between the list of jobs and the single summary card.
 * Rates and ticker run on a virtual clock, so a test advances that clock and then draws a frame
 * before it looks again.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QQuickItem>
#include <QVariantList>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include "core/theme/quick/kit_services.h"
#include "features/files/uploads/upload_job.h"
#include "support/test_support.h"
#include "ui/kit_test_support.h"

// The page's import needs this module linked into the test program; nothing in the C++ code refers
// to it otherwise.
Q_IMPORT_QML_PLUGIN(lk_file_uploads_qmlPlugin)

namespace lk {
namespace {

using test::KitHarness;
using test::VirtualTimerSource;

constexpr qint64 kMB = 1024 * 1024;

// The panel gets 320 on a page at least 1024 wide, else the page's width less a margin of 24 on
// each side, so 752 at 800. The handlers use concat because assigning a new array is what changes
// the property; a push would alter the old array in place.
const QByteArray kPage = R"(
import Larkspen.Files.Uploads
Item {
    id: root
    property var jobs: []
    property var retried: []
    property var dismissed: []
    Rectangle { anchors.fill: parent; color: Theme.tokens.canvas }
    UploadPanel {
        objectName: "panel"
        x: 24
        y: 24
        width: root.width >= 1024 ? 320 : root.width - 48
        jobs: root.jobs
        onRetryRequested: (id) => { root.retried = root.retried.concat([id]) }
        onDismissRequested: (id) => { root.dismissed = root.dismissed.concat([id]) }
    }
}
)";

struct PanelFixture {
  std::shared_ptr<VirtualTimerSource> clock = std::make_shared<VirtualTimerSource>();
  KitHarness h;
  QObject* root = nullptr;

  explicit PanelFixture(int width, int mode = 1) : h(mode) {
    // The clock must be set before the page loads: the panel's model takes its timers once, when
    // its component completes, and would otherwise keep a different clock.
    KitServices::of(h.engine())->setTimers(clock);
    root = h.loadKit(kPage, width, 560);
  }

  UploadJob job(const char* id, const char* name, UploadJobStatus status, qint64 size, double fraction,
                std::optional<QString> error = std::nullopt) {
    UploadJob j;
    j.id = QString::fromLatin1(id);
    j.name = QString::fromUtf8(name);
    j.status = status;
    j.size = size;
    j.fraction = fraction;
    j.errorMessage = std::move(error);
    j.rate = std::make_shared<TransferRate>(*clock);
    return j;
  }
  // One of each: running (at 1 MB/s once warm), waiting, done, failed.
  QList<UploadJob> mixed() {
    QList<UploadJob> jobs = {
        job("up-1", "Holiday video with a rather long file name.mp4", UploadJobStatus::running, 40 * kMB, 0.25),
        job("up-2", "Notes.txt", UploadJobStatus::waiting, 2 * kMB, 0.1),
        job("up-3", "Budget.xlsx", UploadJobStatus::done, 3 * kMB, 1.0),
        job("up-4", "Backup.zip", UploadJobStatus::failed, 80 * kMB, 0.5, QStringLiteral("This NAS is full")),
    };
    // The measure starts from 0 bytes at the time the rows are made.
    jobs[0].rate->add(0);
    return jobs;
  }
  void show(const QList<UploadJob>& jobs) {
    root->setProperty("jobs", uploadJobsForQml(jobs));
    h.frame();
  }
  QQuickItem* item(const QString& name) const { return qobject_cast<QQuickItem*>(h.findObject(name)); }
  // False for a missing item as well as for a hidden one, so a misspelt name also passes an
  // EXPECT_FALSE.
  bool shown(const QString& name) const {
    QQuickItem* i = item(name);
    return i && i->isVisible();
  }
  QString text(const QString& name) const {
    QQuickItem* i = item(name);
    // A missing item gives a text of its own, so that it cannot pass for an empty label.
    return i ? i->property("text").toString() : QStringLiteral("<missing>");
  }
  QObject* texts() const { return h.findObject(QStringLiteral("upload-panel-texts")); }
  void press(const QString& name) {
    QQuickItem* b = item(name);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(b && b->isVisible()) << name.toStdString();
    h.click(h.at(b, b->width() / 2, b->height() / 2));
  }
};

TEST(UploadPanelUi, DesktopListShowsEachJobWithItsKeysAndActions) {
  PanelFixture f(1280);
  f.show(f.mixed());
  EXPECT_TRUE(f.shown(QStringLiteral("upload-list")));
  EXPECT_FALSE(f.shown(QStringLiteral("upload-summary")));
  EXPECT_LE(f.item(QStringLiteral("upload-list"))->width(), 320);

  EXPECT_TRUE(f.shown(QStringLiteral("upload-retry-up-4")));
  // Retry and error text belong to failed jobs only, while every job can be dismissed.
  for (const char* id : {"up-1", "up-2", "up-3"}) {
    EXPECT_FALSE(f.shown(QStringLiteral("upload-retry-") + QLatin1String(id))) << id;
    EXPECT_FALSE(f.shown(QStringLiteral("upload-error-") + QLatin1String(id))) << id;
  }
  for (const char* id : {"up-1", "up-2", "up-3", "up-4"})
    EXPECT_TRUE(f.shown(QStringLiteral("upload-dismiss-") + QLatin1String(id))) << id;
  EXPECT_EQ(f.text(QStringLiteral("upload-stats-up-1")), QStringLiteral("10.0 MB of 40.0 MB · calculating…"));
  EXPECT_FALSE(f.shown(QStringLiteral("upload-stats-up-2")));
  EXPECT_TRUE(f.shown(QStringLiteral("upload-waiting-up-2")));
  EXPECT_EQ(f.text(QStringLiteral("upload-waiting-up-2")), QStringLiteral("Waiting for connection"));
  // A finished job says so (its bar alone told nobody).
  EXPECT_TRUE(f.shown(QStringLiteral("upload-done-up-3")));
  EXPECT_EQ(f.text(QStringLiteral("upload-done-up-3")), QStringLiteral("Done"));
  for (const char* id : {"up-1", "up-2", "up-4"})
    EXPECT_FALSE(f.shown(QStringLiteral("upload-done-") + QLatin1String(id))) << id;
  EXPECT_EQ(f.text(QStringLiteral("upload-error-up-4")), QStringLiteral("This NAS is full"));
  EXPECT_EQ(test::colorProp(f.item(QStringLiteral("upload-error-up-4")), "color"),
            test::colorProp(f.h.theme()->property("colors").value<QObject*>(), "error"));

  f.press(QStringLiteral("upload-retry-up-4"));
  f.press(QStringLiteral("upload-dismiss-up-3"));
  // The page just records the ids. The rows themselves stay until it is given another list.
  EXPECT_EQ(f.root->property("retried").toStringList(), QStringList{QStringLiteral("up-4")});
  EXPECT_EQ(f.root->property("dismissed").toStringList(), QStringList{QStringLiteral("up-3")});
}

TEST(UploadPanelUi, RedrawsEverySecondOnlyWhileAJobRuns) {
  PanelFixture f(1280);
  // The list is kept because its rows share their rates with the copies the page holds: bytes
  // added to a rate here reach the panel without showing the jobs again.
  QList<UploadJob> jobs = f.mixed();
  f.show(jobs);
  EXPECT_TRUE(f.texts()->property("tickerActive").toBool());
  // Loading the page and showing the jobs have already caused redraws, so later counts are taken
  // from this one.
  const int revision = f.texts()->property("revision").toInt();
  f.clock->advance(1000);
  f.h.frame();
  EXPECT_EQ(f.texts()->property("revision").toInt(), revision + 1);
  // Bytes the rate saw show up at the next tick, once the warm-up is over.
  jobs[0].rate->add(13 * kMB);
  // Two ticks: the one at 2 s is still in the warm-up, the one at 3 s is the first with a speed.
  f.clock->advance(2000);
  f.h.frame();
  EXPECT_EQ(f.texts()->property("revision").toInt(), revision + 3);
  // The 10 MB done is the row's fraction, 0.25 × 40 MB, not the rate's bytes. The speed is 13 MB /
  // 3 s, about 4.33 MB/s, and 30 MB left at that speed takes 6.9 s, rounded up to 7.
  EXPECT_EQ(f.text(QStringLiteral("upload-stats-up-1")),
            QStringLiteral("10.0 MB of 40.0 MB · 4.3 MB/s · about 7 sec left"));

  jobs.removeFirst();
  f.show(jobs);
  EXPECT_FALSE(f.texts()->property("tickerActive").toBool());
  // The ticker must leave nothing scheduled on the clock once no job runs.
  EXPECT_EQ(f.clock->pendingCount(), 0);
}

TEST(UploadPanelUi, NarrowLayoutShowsOneSummaryCard) {
  PanelFixture f(800);
  QList<UploadJob> jobs = f.mixed();
  f.show(jobs);
  EXPECT_TRUE(f.shown(QStringLiteral("upload-summary")));
  EXPECT_FALSE(f.shown(QStringLiteral("upload-list")));
  // The row's item may be absent or merely hidden in this layout; either will do.
  EXPECT_FALSE(f.item(QStringLiteral("upload-dismiss-up-1")) && f.shown(QStringLiteral("upload-dismiss-up-1")));
  EXPECT_EQ(f.text(QStringLiteral("upload-headline")), QStringLiteral("Uploading 1 file…"));
  // Not failed: 40 + 2 + 3 MB, of which 10 + 0.2 + 3 MB done.
  EXPECT_EQ(f.text(QStringLiteral("upload-stats-summary")), QStringLiteral("13.2 MB of 45.0 MB · calculating…"));
  // The error shows even while another job is still uploading.
  EXPECT_EQ(f.text(QStringLiteral("upload-error-summary")), QStringLiteral("This NAS is full"));

  jobs.removeFirst();
  f.show(jobs);
  // A failed job remains, but a waiting one comes before it in the headline.
  EXPECT_EQ(f.text(QStringLiteral("upload-headline")), QStringLiteral("Waiting for connection…"));
  EXPECT_FALSE(f.shown(QStringLiteral("upload-stats-summary")));
}

TEST(UploadPanelUi, NoJobsTakeNoSpace) {
  PanelFixture f(1280);
  f.show({});
  QQuickItem* panel = f.item(QStringLiteral("panel"));
  ASSERT_TRUE(panel);
  EXPECT_FALSE(panel->isVisible());
  // Zero implicit sizes matter besides being hidden: they are what an item around the panel would
  // size itself by.
  EXPECT_EQ(panel->implicitHeight(), 0);
  EXPECT_EQ(panel->implicitWidth(), 0);
}

TEST(UploadPanelUi, Screenshots) {
  // One width for each layout, each drawn in both modes.
  for (const int width : {1280, 800}) {
    for (const int mode : {1, 2}) {
      PanelFixture f(width, mode);
      QList<UploadJob> jobs = f.mixed();
      f.show(jobs);
      jobs[0].rate->add(13 * kMB);
      // Ends the warm-up, so the pictures show a speed and a time left instead of "calculating…".
      f.clock->advance(3000);
      f.h.frame();
      // The condition is never true, so the wait runs to its full limit.
      test::waitUntil([] { return false; }, 300);  // the card's colour animation settles (real time)
      f.h.frame();
      const QString name = QStringLiteral("upload_panel_%1_%2").arg(width).arg(mode == 1 ? "light" : "dark");
      EXPECT_FALSE(f.h.saveScreenshot(name).isEmpty()) << name.toStdString();
    }
  }
}

}  // namespace
}  // namespace lk
