#pragma once

namespace lk {

// Whether the desktop has a tray now: a StatusNotifierWatcher with a host on the
// session bus, or an XEmbed tray on the X display. Qt chooses between the two once
// per process, at its first check, and keeps that choice: it is asked only once one of
// them is there, so a tray that starts after the application is still used.
bool systemTrayAvailable();

// The StatusNotifierWatcher's name on the session bus, what its host signals, and
// where the watcher lives.
inline constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kStatusNotifierWatcherPath = "/StatusNotifierWatcher";

}  // namespace lk
