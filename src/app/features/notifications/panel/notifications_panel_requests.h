#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>

namespace lk {

// How C++ (the push opener) opens the notifications panel over the root navigator:
// the window's host registers the item the sheet opens over and answers
// panelRequested.
class NotificationsPanelRequests : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;

  // The root navigator's context; null takes it away.
  Q_INVOKABLE void setHost(QQuickItem* context) { host_ = context; }
  bool hasHost() const { return !host_.isNull(); }

  // Asks the host to open the panel; false (nothing asked) without a host.
  bool requestPanel();

signals:
  void panelRequested();

private:
  QPointer<QQuickItem> host_;
};

}  // namespace lk
