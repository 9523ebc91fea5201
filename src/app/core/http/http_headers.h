#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace lk {

// Request or response header fields, in order, with case-insensitive names.
class HttpHeaders {
public:
  using Field = QPair<QByteArray, QByteArray>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

  // Replaces every field of that name with one.
  void set(const QByteArray& name, const QByteArray& value);
  // Adds a field, keeping others of the same name.
  void add(const QByteArray& name, const QByteArray& value);
  void remove(const QByteArray& name);
  bool contains(const QByteArray& name) const;
  // The first value of that name, or empty.
  QByteArray value(const QByteArray& name) const;
  const QList<Field>& fields() const { return fields_; }
  bool isEmpty() const { return fields_.isEmpty(); }

  bool operator==(const HttpHeaders&) const = default;

private:
  QList<Field> fields_;
};

}  // namespace lk
