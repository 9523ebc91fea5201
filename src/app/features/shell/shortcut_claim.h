#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QStringList>

namespace lk {

// Makes key sequences reach the window's shortcuts even while a focused item (a text
// field binding Ctrl+K to "delete to end of line") would claim them: while enabled,
// the claim those items make for these sequences is refused application-wide.
class ShortcutClaim : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QStringList sequences READ sequences WRITE setSequences NOTIFY sequencesChanged)
  Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
  explicit ShortcutClaim(QObject* parent = nullptr);
  ~ShortcutClaim() override;

  QStringList sequences() const { return sequences_; }
  void setSequences(const QStringList& sequences);
  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);

signals:
  void sequencesChanged();
  void enabledChanged();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QStringList sequences_;
  QList<QKeySequence> keys_;
  bool enabled_ = true;
};

}  // namespace lk
