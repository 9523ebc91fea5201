// The notification list paging the NAS history: N pages of 20 items through loadMore
// into a list that holds 100 client-made rows, against parsing the same pages alone
// (JSON text to records) in the same run. The repository answers from memory, so the
// figure is the list's own work per page over the parse. Goal: the ratio does not
// grow with the page count (de-duplication stays linear).
#include <QJsonDocument>

#include <memory>
#include <vector>

#include "bench_support.h"
#include "core/utils/json/json_read.h"
#include "features/notifications/notifications_controller.h"
#include "features/notifications/notifications_repository.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace {

QByteArray pageText(int page) {
  QByteArray text = "{\"items\":[";
  for (int i = 0; i < 20; ++i) {
    const int n = page * 20 + i;
    if (i) text += ',';
    text +=
        QStringLiteral(
            R"({"id":"h%1","subject":"Drive alert %1","body":"Disk %1 is warm","created_at":"2026-02-01T10:%2:00Z","event_type":"drive_alert","read_at":null,"data":{"dest":"disk_health"}})")
            .arg(n)
            .arg(n % 60, 2, 10, QLatin1Char('0'))
            .toUtf8();
  }
  return text + "]}";
}

// Pages from memory: parsed on every call, as the NAS's answers are.
class MemoryHistory final : public lk::NotificationsRepository {
public:
  MemoryHistory(std::vector<QByteArray> pages, lk::TimerSource& timers)
      : NotificationsRepository({}, QStringLiteral("nas-1"), timers), pages_(std::move(pages)), timers_(timers) {}
  QCoro::Task<lk::NotificationHistoryPage> listHistory(int page) override {
    const QByteArray& text = pages_.at(static_cast<size_t>(page - 1));
    co_return lk::NotificationHistoryPage::fromJson(lk::json_read::parse(text), nasId(), timers_.now());
  }
  QCoro::Task<qint64> unreadCount() override { co_return 0; }

private:
  std::vector<QByteArray> pages_;
  lk::TimerSource& timers_;
};

void BM_PagingAgainstParsing(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  std::vector<QByteArray> texts;
  for (int p = 0; p < pages; ++p) texts.push_back(pageText(p));
  lk::test::VirtualTimerSource timers;
  auto repository = std::make_shared<MemoryHistory>(texts, timers);

  const auto ours = [&] {
    lk::NotificationsController list([repository] { return repository; }, timers);
    for (int i = 0; i < 100; ++i) {
      lk::AppNotification mine;
      mine.id = QStringLiteral("c%1").arg(i);
      mine.subject = QStringLiteral("File renamed");
      mine.body = QStringLiteral("photo-%1.jpg \u2014 renamed").arg(i);
      mine.createdAt = timers.now();
      list.append(std::move(mine));
    }
    // The first page through a reload, the rest through loadMore.
    lk::test::runTask(list.loadInitial());
    for (int p = 1; p < pages; ++p) lk::test::runTask(list.loadMore());
    if (list.state().items.size() != 100 + 20 * pages) state.SkipWithError("pages were lost");
  };
  const auto reference = [&] {
    qsizetype items = 0;
    for (const QByteArray& text : texts)
      items += lk::NotificationHistoryPage::fromJson(lk::json_read::parse(text), QStringLiteral("nas-1"), timers.now())
                   .items.size();
    benchmark::DoNotOptimize(items);
  };
  lk::bench::reportRatio(state, ours, reference);
  state.counters["pages"] = pages;
}
BENCHMARK(BM_PagingAgainstParsing)->Arg(5)->Arg(10)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
