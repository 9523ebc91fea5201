#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace lk {

// The set-up wizards' field checks for QML: the sign-in forms' rules, each giving
// the message to show or an empty text.
class SetupRules : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  explicit SetupRules(QObject* parent = nullptr) : QObject(parent) {}

  Q_INVOKABLE QString nameError(const QString& value) const;
  Q_INVOKABLE QString emailError(const QString& value) const;
};

}  // namespace lk
