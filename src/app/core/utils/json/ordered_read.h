#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace lk::json_read {

// One member of a JSON object: its key and its value as compact JSON text (objects
// inside it keep their order too).
struct OrderedMember {
  QString key;
  QByteArray text;

  bool operator==(const OrderedMember&) const = default;
  bool isObject() const { return text.startsWith('{'); }
};

// Nesting deeper than this is refused before anything is parsed.
inline constexpr int kMaxOrderedDepth = 64;

// The members of a JSON object text in the order the text lists them. Qt's JSON is
// the application's reader everywhere else, but QJsonObject sorts keys as it reads,
// and some formats carry meaning in their order (the account card lists the user's
// NAS devices in the user's order); this is the one order-keeping reader. Each value
// text is read further with parse() or with orderedMembers() again. Text that is not
// JSON, not an object, or nested too deep throws JsonFormatError.
QList<OrderedMember> orderedMembers(const QByteArray& objectText);

}  // namespace lk::json_read
