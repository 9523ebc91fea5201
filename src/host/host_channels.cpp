/*
 * Joins the host's channel ends: this launch's files are queued before the incoming end attaches,
 * and later launches' files are then fed into it.
 */
#include "host_channels.h"

namespace lk {

namespace {

DesktopOpenPlugin::Deps onTimers(TimerSource& timers) {
  DesktopOpenPlugin::Deps deps;
  deps.timers = &timers;
  return deps;
}

}  // namespace

// The header declares timers before desktopOpen, so the timer source exists when its address is
// taken and outlives the plugin.
HostChannels::HostChannels(QObject* messenger, const QStringList& launchFiles, LaunchChannel& launch)
    : incoming(messenger), desktopOpen(messenger, onTimers(timers)) {
  incoming.add(launchFiles);
  incoming.attach();
  QObject::connect(&launch, &LaunchChannel::received, &incoming, &IncomingFiles::add);
}

}  // namespace lk
