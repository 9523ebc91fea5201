/*
 * Gives QML three sets of enum names, each in a namespace registered as an element of its own. Two
 * of them take their numbers by cast from the C++ enums, so an int that QML hands to KitFormat can
 * be cast back to the same state or method. The tones are numbered here, from 0.
 */
#pragma once

#include <QObject>
#include <QQmlEngine>

#include "core/theme/components/backup_row_state.h"
#include "core/theme/connection_method.h"

// Kit vocabularies for QML (QML enum values start upper-case).

namespace lk::qml_backup {
Q_NAMESPACE
QML_NAMED_ELEMENT(BackupRowState)

enum State {
  // Nothing in this list notices a value added to the C++ enum; it needs a line of its own here.
  Idle = static_cast<int>(BackupRowState::idle),
  Running = static_cast<int>(BackupRowState::running),
  WaitingForWifi = static_cast<int>(BackupRowState::waitingForWifi),
  PausedForSpace = static_cast<int>(BackupRowState::pausedForSpace),
  NeedsAnswer = static_cast<int>(BackupRowState::needsAnswer),
  NeedsPermission = static_cast<int>(BackupRowState::needsPermission),
  DestinationMissing = static_cast<int>(BackupRowState::destinationMissing),
  NeedsForeground = static_cast<int>(BackupRowState::needsForeground),
  Paused = static_cast<int>(BackupRowState::paused),
};
Q_ENUM_NS(State)

}  // namespace lk::qml_backup

namespace lk::qml_connection {
Q_NAMESPACE
QML_NAMED_ELEMENT(ConnectionMethod)

enum Method {
  Lan = static_cast<int>(ConnectionMethod::lan),
  Wifi = static_cast<int>(ConnectionMethod::wifi),
  Relay = static_cast<int>(ConnectionMethod::relay),
  Direct = static_cast<int>(ConnectionMethod::direct),
};
Q_ENUM_NS(Method)

}  // namespace lk::qml_connection

namespace lk::qml_stat {
Q_NAMESPACE
QML_NAMED_ELEMENT(StatStripTone)

enum Tone { Primary, Secondary, Success, Warning };
Q_ENUM_NS(Tone)

}  // namespace lk::qml_stat
