#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QVariantMap>

namespace lk {

// showAppModal and showChoiceSheet for QML (Modals.showAppModal(...)). Both return
// the open modal; its finished(result) signal carries the answer, undefined when
// the user dismissed it.
class Modals : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Modals)
  QML_SINGLETON

public:
  explicit Modals(QObject* parent = nullptr) : QObject(parent) {}

  // options: actions (list of Components), preventDismiss (a DismissGuard),
  // bodyProperties (set on the body once made).
  Q_INVOKABLE QObject* showAppModal(QQuickItem* context, QQmlComponent* body, const QString& title,
                                    const QVariantMap& options = {});
  // options: [{ value, icon, title, subtitle, trailing, enabled, key }]
  Q_INVOKABLE QObject* showChoiceSheet(QQuickItem* context, const QString& title, const QVariantList& options);

private:
  QQmlComponent* component(const char* file, QPointer<QQmlComponent>& cache);

  QPointer<QQmlComponent> modal_;
  QPointer<QQmlComponent> choiceBody_;
};

}  // namespace lk
