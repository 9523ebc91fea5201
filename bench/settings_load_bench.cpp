// One full settings load against the fake NAS (no drives, so no index statuses), every
// NAS answer held back by the same delay, against one single read of the same NAS in
// the same run. The ratio says how the nine reads overlap: near 1 when they all run at
// once, near 9 when they run one after another. Qt opens at most six connections to
// one host, so nine concurrent reads take two rounds: about 2 is the best there is.
#include <memory>

#include "bench_support.h"
#include "core/account/account_card_store.h"
#include "fake_nas_bench.h"
#include "fakes/settings_routes.h"
#include "features/settings/settings_controller.h"
#include "features/settings/settings_repository.h"
#include "support/test_support.h"

namespace {

void BM_SettingsLoadAgainstOneRead(benchmark::State& state) {
  const int delayMs = static_cast<int>(state.range(0));
  lk::bench::SignedInNas nas([](lk::fakes::FakeNas& n) { lk::fakes::installSettingsRoutes(n); });
  nas.nas.withState([](lk::fakes::NasState& s) { s.drives.clear(); });
  nas.nas.server().setFault("GET", "*", lk::fakes::Fault{.delayMs = delayMs});
  std::shared_ptr<lk::HttpClient> client = nas.client;
  auto repository = std::make_shared<lk::SettingsRepository>([client] { return client; });
  auto cards = std::make_shared<lk::NoopAccountCardStore>();

  const auto ours = [&] {
    lk::SettingsControllerDeps deps;
    deps.timers = &nas.timers;
    deps.repository = [repository] { return repository; };
    deps.accountCardStore = [cards]() -> std::shared_ptr<lk::AccountCardStore> { return cards; };
    lk::SettingsController controller(std::move(deps));
    lk::test::runTask(controller.reload());
    if (controller.state().error) state.SkipWithError("a read of the load failed");
  };
  const auto reference = [&] {
    const lk::UserProfile profile = lk::test::runTask(repository->getProfile());
    benchmark::DoNotOptimize(profile);
  };
  lk::bench::reportRatio(state, ours, reference);
  state.counters["delay_ms"] = delayMs;
}
BENCHMARK(BM_SettingsLoadAgainstOneRead)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
