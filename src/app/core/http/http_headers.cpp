/*
 * Keeps header fields in a plain list that is searched from the front, comparing names without
 * regard to case.
 */
#include "core/http/http_headers.h"

namespace lk {

namespace {
bool sameName(const QByteArray& a, const QByteArray& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
}  // namespace

void HttpHeaders::set(const QByteArray& name, const QByteArray& value) {
  // Every spelling of the name is dropped first, so the new field lands at the end, not in the old
  // one's place.
  remove(name);
  fields_.append({name, value});
}

void HttpHeaders::add(const QByteArray& name, const QByteArray& value) { fields_.append({name, value}); }

void HttpHeaders::remove(const QByteArray& name) {
  fields_.removeIf([&](const Field& f) { return sameName(f.first, name); });
}

bool HttpHeaders::contains(const QByteArray& name) const {
  for (const auto& f : fields_)
    if (sameName(f.first, name)) return true;
  return false;
}

QByteArray HttpHeaders::value(const QByteArray& name) const {
  for (const auto& f : fields_)
    if (sameName(f.first, name)) return f.second;
  // contains() tells a missing field from an empty one.
  return {};
}

}  // namespace lk
