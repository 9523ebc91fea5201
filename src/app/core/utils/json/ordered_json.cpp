/*
 * Builds JSON values as a tree and writes them out as compact or indented text, with object
 * members in the order they were added. A tree starts from object(), array(), a scalar or
 * fromValue(), and grows through insert() and append(), which return the value itself so that
 * calls can be chained. Both writers walk the tree recursively into one shared buffer. The
 * indented writer hands scalars and empty containers to appendTo(), so the two forms differ only
 * in white space.
 */
#include "core/utils/json/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace lk {

// A default value holds null, and insert() needs the Members alternative in place, so an object
// has to start here (or from a copy of one).
OrderedJson OrderedJson::object() {
  OrderedJson out;
  out.value_ = std::make_shared<Members>();
  return out;
}

OrderedJson OrderedJson::array() {
  OrderedJson out;
  out.value_ = std::make_shared<Elements>();
  return out;
}

OrderedJson OrderedJson::stringList(const QList<QString>& items) {
  OrderedJson out = array();
  for (const QString& item : items) out.append(item);
  return out;
}

OrderedJson OrderedJson::fromValue(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::Bool:
      return OrderedJson(value.toBool());
    // Only whole numbers up to 2^53 in size become integers: 3.0 is kept as 3 and 2.5 stays a
    // double. 1e300 is whole too, but it would overflow the cast to qint64, so the size check
    // keeps it a double.
    case QJsonValue::Double: {
      const double number = value.toDouble();
      constexpr double kExact = 9007199254740992.0;  // 2^53
      if (std::trunc(number) == number && std::abs(number) <= kExact) return OrderedJson(static_cast<qint64>(number));
      return OrderedJson(number);
    }
    case QJsonValue::String:
      return OrderedJson(value.toString());
    case QJsonValue::Array: {
      OrderedJson out = array();
      for (const QJsonValue& element : value.toArray()) out.append(fromValue(element));
      return out;
    }
    case QJsonValue::Object: {
      OrderedJson out = object();
      const QJsonObject members = value.toObject();
      for (auto it = members.constBegin(); it != members.constEnd(); ++it) out.insert(it.key(), fromValue(it.value()));
      return out;
    }
    // Null and Undefined both become null.
    default:
      return OrderedJson();
  }
}

// Members and elements are shared between copies until changed (copy on write).
OrderedJson& OrderedJson::insert(const QString& key, OrderedJson value) {
  // std::get throws std::bad_variant_access when this value is not an object.
  auto& members = std::get<std::shared_ptr<Members>>(value_);
  if (members.use_count() > 1) members = std::make_shared<Members>(*members);
  members->append({key, std::move(value)});
  return *this;
}

OrderedJson& OrderedJson::append(OrderedJson value) {
  auto& elements = std::get<std::shared_ptr<Elements>>(value_);
  // The copy is shallow: nested containers stay shared and detach when they are changed
  // themselves. Appending an array to itself makes no cycle, because the by-value argument raises
  // the count to 2 and forces the copy first.
  if (elements.use_count() > 1) elements = std::make_shared<Elements>(*elements);
  elements->append(std::move(value));
  return *this;
}

QByteArray OrderedJson::toText() const {
  QByteArray out;
  appendTo(out);
  return out;
}

namespace {
// Qt writes scalars correctly escaped inside an array; the brackets are cut off.
void appendScalar(QByteArray& out, const QJsonValue& value) {
  const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  // For 2.5 the wrapped text is "[2.5]": skipping one byte and taking two fewer leaves "2.5".
  out.append(wrapped.constData() + 1, wrapped.size() - 2);
}

// Printable ASCII without a quote or backslash goes out as it is, as Qt writes it: a
// document per text made large indexes slow (10,000 offline rows took 0.3 s).
void appendText(QByteArray& out, const QString& text) {
  const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
    const char16_t u = c.unicode();
    return u >= 0x20 && u < 0x7f && u != u'"' && u != u'\\';
  });
  if (!plain) {
    appendScalar(out, QJsonValue(text));
    return;
  }
  out.append('"');
  // Lossless, since the check above let only ASCII through.
  out.append(text.toLatin1());
  out.append('"');
}
}  // namespace

void OrderedJson::appendTo(QByteArray& out) const {
  if (std::holds_alternative<std::monostate>(value_)) {
    out.append("null");
  } else if (const bool* b = std::get_if<bool>(&value_)) {
    out.append(*b ? "true" : "false");
  } else if (const qint64* i = std::get_if<qint64>(&value_)) {
    out.append(QByteArray::number(*i));
  } else if (const double* d = std::get_if<double>(&value_)) {
    appendScalar(out, QJsonValue(*d));
  } else if (const QString* s = std::get_if<QString>(&value_)) {
    appendText(out, *s);
  } else if (const auto* members = std::get_if<std::shared_ptr<Members>>(&value_)) {
    out.append('{');
    bool first = true;
    // A key inserted twice is written twice, in both places.
    for (const auto& [key, value] : **members) {
      if (!first) out.append(',');
      first = false;
      appendText(out, key);
      out.append(':');
      value.appendTo(out);
    }
    out.append('}');
  } else if (const auto* elements = std::get_if<std::shared_ptr<Elements>>(&value_)) {
    out.append('[');
    bool first = true;
    for (const OrderedJson& value : **elements) {
      if (!first) out.append(',');
      first = false;
      value.appendTo(out);
    }
    out.append(']');
  }
}

QByteArray OrderedJson::toIndentedText(int indent) const {
  QByteArray out;
  appendIndentedTo(out, indent, 0);
  return out;
}

// The caller has already placed the cursor, so a value never indents its own first line; depth
// only sets the indentation of its children and of its closing bracket. With indent 2 and depth 1,
// children get 4 spaces and the bracket gets 2.
void OrderedJson::appendIndentedTo(QByteArray& out, int indent, int depth) const {
  const auto* members = std::get_if<std::shared_ptr<Members>>(&value_);
  const auto* elements = std::get_if<std::shared_ptr<Elements>>(&value_);
  const bool emptyObject = members && (*members)->isEmpty();
  const bool emptyArray = elements && (*elements)->isEmpty();
  if ((!members && !elements) || emptyObject || emptyArray) {
    appendTo(out);
    return;
  }
  const QByteArray inner(static_cast<qsizetype>(indent) * (depth + 1), ' ');
  out.append(members ? '{' : '[');
  bool first = true;
  if (members) {
    for (const auto& [key, value] : **members) {
      // The separator goes before each member, so no comma follows the last one.
      out.append(first ? "\n" : ",\n");
      first = false;
      out.append(inner);
      appendText(out, key);
      out.append(": ");
      value.appendIndentedTo(out, indent, depth + 1);
    }
  } else {
    for (const OrderedJson& value : **elements) {
      out.append(first ? "\n" : ",\n");
      first = false;
      out.append(inner);
      value.appendIndentedTo(out, indent, depth + 1);
    }
  }
  out.append('\n');
  out.append(QByteArray(static_cast<qsizetype>(indent) * depth, ' '));
  out.append(members ? '}' : ']');
}

}  // namespace lk
