// One dashboard poll tick end to end (the vitals request, its parse, the controller's
// state change and the screen model's records rebuilt from it) against the bare
// vitals request over the same client in the same run; and the memory the ticks keep:
// after 10,000 ticks against after 100 (the vitals history is capped, so nothing
// should grow with the count).

#include <QCoreApplication>

#include "../bench_support.h"
#include "fakes/dashboard_routes.h"
#include "fakes/fake_nas.h"
#include "features/dashboard/dashboard_controller.h"
#include "features/dashboard/dashboard_repository.h"
#include "features/dashboard/dashboard_screen_model.h"
#include "support/nas_test_client.h"
#include "support/test_support.h"

namespace {

using namespace lk;

QCoro::Task<QList<NasSummary>> oneNas(QString id) {
  NasSummary row;
  row.id = id;
  row.name = QStringLiteral("Bench");
  row.online = true;
  row.probed = true;
  row.role = NasRole::admin;
  co_return QList<NasSummary>{row};
}

QCoro::Task<CardReadResult> noCard() { co_return CardReadResult{}; }

// The fake NAS with its vitals, a signed-in client, and the controller and the screen
// model over them, as the graph wires them for the active NAS.
struct Dashboard {
  Dashboard() {
    fakes::installDashboardRoutes(nas);
    nas.withState([](fakes::NasState& s) {
      s.drives = {{.id = "d1",
                   .name = "Main",
                   .totalBytes = 4'000'000'000,
                   .usedBytes = 1'000'000'000,
                   .label = "Main",
                   .mountPath = "/mnt/main"}};
    });
    const auto user = nas.addUser("bench@example.test", "Bench", "owner");
    client = test::nasTestClient(nas.baseUrl(), nas.signIn(user.id).accessToken, timers);
    id = QString::fromStdString(nas.deviceId());
    DashboardRepository::Deps r;
    r.activeClient = [this] { return client; };
    r.readCard = [] { return noCard(); };
    r.activeId = [this] { return std::optional<QString>(id); };
    r.timers = &timers;
    repository = std::make_shared<DashboardRepository>(std::move(r));
    DashboardController::Deps d;
    d.timers = &timers;
    d.getNasList = [this] { return oneNas(id); };
    d.getDetails = [this](QString nasId) { return repository->getDetails(std::move(nasId)); };
    d.currentProfile = [this] {
      ConnectionProfile profile;
      profile.deviceId = id;
      return std::optional<ConnectionProfile>(profile);
    };
    d.connectionState = [this] {
      NasConnectionState state;
      state.transport = ConnTransport::lan;
      state.baseUrl = QString::fromStdString(nas.baseUrl());
      return state;
    };
    d.publishState = [](const DashboardState&) {};
    std::function<NasConnectionState()> connectionState = d.connectionState;
    controller = std::make_unique<DashboardController>(std::move(d));
    test::waitUntil([this] { return !controller->state().isLoading && controller->state().details.contains(id); });
    DashboardScreenDeps s;
    s.controller = [this] { return controller.get(); };
    s.activeBranch = [] { return 1; };  // the ticks here are the benchmark's own
    s.connectionState = connectionState;
    s.clientLink = [] { return ClientLink::ethernet; };
    s.activeDeviceId = [this] { return std::optional<QString>(id); };
    model = std::make_unique<DashboardScreenModel>(std::move(s));
    QObject::connect(model.get(), &DashboardScreenModel::stateChanged, [this] { ++redraws; });
  }
  ~Dashboard() {
    model.reset();
    controller.reset();
    client->close();
  }

  void tick() {
    const int before = redraws;
    test::runTask(controller->tick());
    nas.server().clearRequests();  // the fake's own log of requests is not ours to count
    benchmark::DoNotOptimize(model->state().size());
    if (redraws == before) ++unchanged;  // the counters grow, so every tick should redraw
  }

  fakes::FakeNas nas;
  QtTimerSource timers;
  std::shared_ptr<HttpClient> client;
  QString id;
  std::shared_ptr<DashboardRepository> repository;
  std::unique_ptr<DashboardController> controller;
  std::unique_ptr<DashboardScreenModel> model;
  int redraws = 0;
  int unchanged = 0;
};

void BM_PollTickVersusBareVitalsRequest(benchmark::State& state) {
  Dashboard dashboard;
  lk::bench::reportRatio(
      state, [&] { dashboard.tick(); },
      [&] {
        auto response = test::runTask(
            dashboard.client->fetch(HttpRequest::get(QString::fromLatin1(DashboardRepository::kVitalsPath))));
        benchmark::DoNotOptimize(response.status);
      });
  state.counters["ticks_without_redraw"] = dashboard.unchanged;
}
BENCHMARK(BM_PollTickVersusBareVitalsRequest)->Iterations(5)->Unit(benchmark::kMicrosecond);

void BM_MemoryAfterManyTicks(benchmark::State& state) {
  for (auto _ : state) {
    Dashboard dashboard;
    for (int i = 0; i < 20; ++i) dashboard.tick();  // warm: connections, caches
    const double start = lk::bench::statusKb("VmRSS");
    for (int i = 0; i < 100; ++i) dashboard.tick();
    const double after100 = lk::bench::statusKb("VmRSS") - start;
    for (int i = 100; i < 10'000; ++i) dashboard.tick();
    const double after10k = lk::bench::statusKb("VmRSS") - start;
    state.counters["growth_kb_100"] = after100;
    state.counters["growth_kb_10000"] = after10k;
    state.counters["history"] = dashboard.controller->state().vitalsHistory.value(dashboard.id).size();
    // What the extra 9,900 ticks kept, per tick (0 when memory stays flat).
    state.counters["kb_per_tick_after_100"] = (after10k - after100) / 9'900.0;
  }
}
BENCHMARK(BM_MemoryAfterManyTicks)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
