#pragma once

#include <functional>
#include <memory>

namespace lk {

class FilesRepository;
class TimerSource;
class GlobalSearchController;

// What the search feature takes: core services and other features' interfaces, never the graph.
struct SearchDeps {
  TimerSource* timers = nullptr;  // outlives the module
  // The files feature's repository of the moment (none once the graph is gone).
  std::function<std::shared_ptr<FilesRepository>()> filesRepository;
};

// Builds the global search on first use and owns it (one for the module's life).
class SearchModule {
public:
  explicit SearchModule(SearchDeps deps);
  ~SearchModule();

  GlobalSearchController& globalSearch();

private:
  SearchDeps deps_;
  std::unique_ptr<GlobalSearchController> globalSearch_;
};

}  // namespace lk
