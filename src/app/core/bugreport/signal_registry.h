#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

#include "core/bugreport/bug_report.h"

namespace lk {

// A state signal's current value; none leaves the signal out of a snapshot.
using SignalGetter = std::function<std::optional<QString>()>;

// The named state signals a report carries, in registration order.
class SignalRegistry {
public:
  // The signals every installation must provide, in this order.
  static const QStringList& requiredNames();

  // Adds the getter; one of the same name is replaced where it stands.
  void registerSignal(const QString& name, SignalGetter getter);
  bool contains(const QString& name) const;

  // Every signal's value, in registration order: a getter that throws a recoverable
  // error gives "<error: " + its type name + ">", one answering none is left out,
  // and values are cut like crumb messages (500 UTF-16 units). Not masked here:
  // getters that can carry user text mask it themselves.
  TextMap snapshot() const;

  // The required names without a getter, in the required order.
  QStringList missingRequired() const;

private:
  QList<std::pair<QString, SignalGetter>> getters_;
};

}  // namespace lk
