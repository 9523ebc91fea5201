#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>
#include <utility>
#include <variant>

namespace lk {

// A JSON value whose object keys keep the order they were added in (QJsonObject
// sorts them), written as compact text. For formats that other clients read and
// compare as text.
class OrderedJson {
public:
  OrderedJson() = default;  // null
  OrderedJson(bool value) : value_(value) {}
  OrderedJson(int value) : value_(static_cast<qint64>(value)) {}
  OrderedJson(qint64 value) : value_(value) {}
  OrderedJson(double value) : value_(value) {}
  OrderedJson(QString value) : value_(std::move(value)) {}
  OrderedJson(const char*) = delete;  // say QString or bool explicitly

  static OrderedJson object();
  static OrderedJson array();
  static OrderedJson stringList(const QList<QString>& items);
  // A Qt JSON value as it stands (objects in QJsonObject's sorted key order); a
  // number without a fraction is written as an integer.
  static OrderedJson fromValue(const QJsonValue& value);

  // Appends a member to an object (keys are not checked for repeats).
  OrderedJson& insert(const QString& key, OrderedJson value);
  // Appends an element to an array.
  OrderedJson& append(OrderedJson value);

  QByteArray toText() const;
  void appendTo(QByteArray& out) const;
  // Pretty-printed: one member or element per line, each level indented by `indent`
  // spaces, ": " after keys, no trailing line feed; empty objects and arrays stay
  // "{}" and "[]". (QJsonDocument::Indented always indents by four.)
  QByteArray toIndentedText(int indent = 2) const;

private:
  void appendIndentedTo(QByteArray& out, int indent, int depth) const;
  using Members = QList<std::pair<QString, OrderedJson>>;
  using Elements = QList<OrderedJson>;
  std::variant<std::monostate, bool, qint64, double, QString, std::shared_ptr<Members>, std::shared_ptr<Elements>>
      value_;
};

}  // namespace lk
