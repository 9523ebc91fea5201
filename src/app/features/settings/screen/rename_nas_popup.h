#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/task_scope.h"

namespace lk {

// The "Name your NAS" popup's content: the save of the typed name with its busy flag
// and error text. Owned by (and gone with) the popup's body.
class RenameNasForm : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(int maxLength READ maxLength CONSTANT)

public:
  // QML's maximumLength counts UTF-16 units, and so does the check here: a pasted
  // name the field cut to the limit is never refused afterwards.
  static constexpr int kMaxLength = 100;
  static constexpr const char* kEmpty = "Give your NAS a name.";
  static constexpr const char* kTooLong = "Keep the name under 100 characters.";
  static constexpr const char* kUnreachable = "Could not reach the device. Check the connection and try again.";

  using Rename = std::function<QCoro::Task<void>(QString name)>;

  explicit RenameNasForm(Rename rename, QObject* parent = nullptr);

  bool busy() const { return busy_; }
  QString error() const { return error_; }
  int maxLength() const { return kMaxLength; }

  // The refusal of a trimmed name, none when it may be sent.
  static std::optional<QString> validationError(const QString& trimmed);

  // Trims and checks the text, then renames; nothing while a save runs. `saved` on
  // success; a failure shows as the error text.
  Q_INVOKABLE void save(const QString& text);
  Q_INVOKABLE void clearError();

signals:
  void changed();
  void saved();

private:
  QCoro::Task<void> run(QString name);
  void set(bool busy, QString error);

  Rename rename_;
  bool busy_ = false;
  QString error_;
  TaskScope scope_;
};

// What the rename popup takes, each asked when needed.
struct RenameNasPopupDeps {
  // The discovery state's just-claimed flag, its consume (the flag, then cleared)
  // and re-arm, and a watch of the state's changes.
  std::function<bool()> justClaimed;
  std::function<bool()> consumeJustClaimed;
  std::function<void()> rearmJustClaimed;
  std::function<void(QObject* context, std::function<void()> changed)> watchDiscovery;
  // The screen modals open over (the router's view); none while there is none.
  std::function<QQuickItem*()> rootScreen;
  // The current profile's device name; empty without one.
  std::function<QString()> currentDeviceName;
  std::function<QCoro::Task<void>(QString name)> renameDevice;
  // The router's root stack (its entries' keys) and a watch of its changes: a popup
  // goes, without an answer, once the entry it opened over is gone.
  std::function<QList<int>()> rootStackKeys;
  std::function<void(QObject* context, std::function<void()> changed)> watchStacks;
};

// The one-time "Name your NAS" popup after a claim. The dashboard calls maybeShow on
// every build and consumeAndShow once after its first frame; each opening consumes
// the just-claimed flag first, so both together open it once.
class RenameNasPopup : public QObject {
  Q_OBJECT

public:
  static constexpr const char* kTitle = "Name your NAS";

  explicit RenameNasPopup(RenameNasPopupDeps deps, QObject* parent = nullptr);
  ~RenameNasPopup() override;

  // While caller lives: every change of the just-claimed flag to true opens the popup.
  // Calls for a caller that listens already add nothing.
  Q_INVOKABLE void maybeShow(QObject* caller);
  // Opens the popup when the flag was set (consuming it); returns at once.
  Q_INVOKABLE void consumeAndShow(QObject* caller);
  // The popup body's form, owned by body.
  Q_INVOKABLE lk::RenameNasForm* form(QObject* body);

  // The popup shown now, none when closed.
  QObject* shownModal() const { return modal_; }

signals:
  // A popup opened.
  void shown(QObject* modal);

private:
  void show(QQuickItem* root);
  void closedWith(bool answeredTrue);
  QQmlComponent* component(QQmlEngine* engine, QPointer<QQmlComponent>& cache, const char* qml, const char* name);

  RenameNasPopupDeps deps_;
  QPointer<QObject> modal_;
  QPointer<QQmlComponent> body_;
  QPointer<QQmlComponent> guard_;
  TaskScope scope_;
};

}  // namespace lk
