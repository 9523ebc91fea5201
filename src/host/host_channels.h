#pragma once

#include <QObject>
#include <QStringList>

#include "core/utils/timer_source.h"
#include "desktop_open_plugin.h"
#include "incoming_files.h"
#include "launch_channel.h"

namespace lk {

// The host's two channels on one messenger, for the run of the launch instance: this
// launch's files wait in the incoming queue, later launches' files follow it.
struct HostChannels {
  HostChannels(QObject* messenger, const QStringList& launchFiles, LaunchChannel& launch);

  IncomingFiles incoming;
  QtTimerSource timers;
  DesktopOpenPlugin desktopOpen;
};

}  // namespace lk
