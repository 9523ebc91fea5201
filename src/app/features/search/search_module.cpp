/*
 * Defers building the search controller to the first globalSearch call, which needs a non-null
 * timer source; later calls return the same object.
 */
#include "features/search/search_module.h"

#include <utility>

#include "features/search/global_search.h"

namespace lk {

SearchModule::SearchModule(SearchDeps deps) : deps_(std::move(deps)) {}

SearchModule::~SearchModule() = default;

GlobalSearchController& SearchModule::globalSearch() {
  if (!globalSearch_) globalSearch_ = std::make_unique<GlobalSearchController>(deps_.filesRepository, *deps_.timers);
  return *globalSearch_;
}

}  // namespace lk
