#pragma once

#include <QList>
#include <QString>

namespace lk::settings {

// Puts the entries of `id` that an optimistic removal took from `kept` back into
// `current`, each before the first of its later neighbours in `kept` that is still
// there, else after the nearest earlier one, else last (entries added meanwhile stay
// where they are). A list read again meanwhile may hold the entry already: it is not
// put in twice.
template <typename T, typename IdOf>
QList<T> withEntryBack(QList<T> current, const QList<T>& kept, const QString& id, IdOf idOf) {
  const auto indexOf = [&current, &idOf](const QString& entryId) -> qsizetype {
    for (qsizetype i = 0; i < current.size(); ++i)
      if (idOf(current.at(i)) == entryId) return i;
    return -1;
  };
  if (indexOf(id) >= 0) return current;
  for (qsizetype k = 0; k < kept.size(); ++k) {
    if (idOf(kept.at(k)) != id) continue;
    qsizetype at = -1;
    for (qsizetype next = k + 1; next < kept.size() && at < 0; ++next)
      if (idOf(kept.at(next)) != id) at = indexOf(idOf(kept.at(next)));
    for (qsizetype before = k - 1; before >= 0 && at < 0; --before) {
      const qsizetype found = indexOf(idOf(kept.at(before)));
      if (found >= 0) at = found + 1;
    }
    current.insert(at < 0 ? current.size() : at, kept.at(k));
  }
  return current;
}

}  // namespace lk::settings
