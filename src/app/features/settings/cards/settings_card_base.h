#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

namespace lk {

class SettingsController;
class SettingsControllerEvents;

// What the cards over the settings state take: the one settings controller, asked at
// each use (a new one after sign-in discarded the old), and the events that say so.
struct SettingsCardSource {
  std::function<SettingsController*()> controller;
  SettingsControllerEvents* events = nullptr;
};

// A card model that follows the settings controller's state (and its replacement):
// `changed` on every change.
class SettingsCardBase : public QObject {
  Q_OBJECT

public:
  explicit SettingsCardBase(SettingsCardSource source, QObject* parent = nullptr);
  ~SettingsCardBase() override;

signals:
  void changed();

protected:
  // The current controller (following it); null once the graph is gone.
  SettingsController* controller();

private:
  void follow();

  SettingsCardSource source_;
  QPointer<SettingsController> followed_;
  QMetaObject::Connection connection_;
};

}  // namespace lk
