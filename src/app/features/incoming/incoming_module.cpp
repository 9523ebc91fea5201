/*
 * Connects the host's channel to the router. Batches come in through the channel's handler, fill
 * the queue, and the listener takes them through the registry to the router's callbacks. The queue
 * and the access counter are made when first asked for, while installIncomingFiles builds the
 * remaining objects once and then starts the channel.
 */
#include "features/incoming/incoming_module.h"

#include "core/channels/method_channel.h"
#include "core/utils/detached.h"
#include "features/incoming/incoming_channel.h"
#include "features/incoming/incoming_handler.h"
#include "features/open/local/local_open_registry.h"
#include "features/open/open_target.h"

namespace lk {
namespace {

// The router's side of a batch: its local-file screens, a push, the root window's dialog.
class RouterIncomingNavigator : public IncomingNavigator {
public:
  explicit RouterIncomingNavigator(const IncomingDeps& deps) : deps_(deps) {}
  void closeLocalScreens() override { deps_.closeLocalScreens(); }
  void push(const QString& route) override { deps_.push(route); }
  bool showCannotShow(const QString& title, const QString& body) override {
    deps_.refused(title, body);
    // The refused callback returns nothing, so a dialog that found no page cannot be reported from
    // here.
    return true;
  }

private:
  const IncomingDeps& deps_;  // the module's, which outlives the navigator
};

}  // namespace

IncomingModule::IncomingModule(IncomingDeps deps) : deps_(std::move(deps)) {}

// Defaulted here and not in the header, because the unique_ptr members need the complete types
// that the header only declares.
IncomingModule::~IncomingModule() = default;

IncomingFiles& IncomingModule::incomingFiles() {
  if (!incomingFiles_) incomingFiles_ = std::make_unique<IncomingFiles>();
  return *incomingFiles_;
}

IncomingAccessEnded& IncomingModule::incomingAccessEnded() {
  if (!incomingAccessEnded_) incomingAccessEnded_ = std::make_unique<IncomingAccessEnded>();
  return *incomingAccessEnded_;
}

IncomingRelease IncomingModule::incomingRelease() { return incomingReleaseFor(deps_.incomingChannel()); }

void IncomingModule::installIncomingFiles(std::function<QCoro::Task<void>()> raiseWindow) {
  // The handler is the last object built below, so it marks a done installation. A second call
  // changes nothing, and its raiseWindow is discarded.
  if (incomingHandler_) return;
  incomingNavigator_ = std::make_unique<RouterIncomingNavigator>(deps_);
  IncomingHandlerDeps deps;
  deps.files = &incomingFiles();
  deps.registry = &deps_.localOpenRegistry();
  deps.navigator = incomingNavigator_.get();
  deps.raiseWindow = std::move(raiseWindow);
  deps.acceptedTypes = deps_.opensInInstalledApp ? registeredOpenTypesFor() : builtInOpenTypes();
  // The listener connects to the queue before the channel's handler exists, so a batch the handler
  // adds finds it listening.
  incomingListener_ = std::make_unique<IncomingFilesListener>(std::move(deps));
  incomingHandler_ = std::make_unique<IncomingChannel>(deps_.incomingChannel(), incomingFiles(), incomingAccessEnded());
  // Errors other than a host without pendingFiles go to the uncaught handler.
  runDetached(installIncomingChannel());
}

QCoro::Task<void> IncomingModule::installIncomingChannel() { co_await scope_(incomingHandler_->install()); }

}  // namespace lk
