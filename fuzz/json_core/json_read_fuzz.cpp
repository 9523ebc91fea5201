// The strict JSON reader: whole texts, then every typed read on each member of an
// object it gives. An object must survive writing and reading back unchanged, and
// the readers must agree with one another.
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <cstdlib>

#include "core/utils/json/json_read.h"
#include "support/fuzz_support.h"

namespace {

using namespace lk;

// The member readers throw only where the value readers give none.
template <typename Member, typename Value>
void agree(const QJsonObject& object, const QString& key, Member member, Value value) {
  const QJsonValue v = object.value(key);
  const bool absent = v.isUndefined() || v.isNull();
  try {
    const auto read = member(object, key);
    if (absent ? read.has_value() : read != value(v)) std::abort();
  } catch (const JsonFormatError&) {
    if (absent || value(v)) std::abort();
  }
}

void readMembers(const QJsonObject& object) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    const QString key = it.key();
    const QJsonValue value = it.value();
    agree(object, key, json_read::text, json_read::asText);
    agree(object, key, json_read::flag, json_read::asFlag);
    agree(object, key, json_read::number, json_read::asNumber);
    agree(object, key, json_read::integer, json_read::asInteger);
    agree(object, key, json_read::truncatedInteger, json_read::asTruncatedInteger);
    try {
      (void)json_read::object(object, key);
    } catch (const JsonFormatError&) {
    }
    try {
      (void)json_read::textList(object, key);
    } catch (const JsonFormatError&) {
    }
    // An integer is its own truncation, and a double holds it exactly.
    if (const auto whole = json_read::asInteger(value)) {
      if (json_read::asTruncatedInteger(value) != whole) std::abort();
      if (static_cast<double>(*whole) != value.toDouble()) std::abort();
    }
    if (const auto cut = json_read::asTruncatedInteger(value)) {
      if (std::fabs(static_cast<double>(*cut)) > std::fabs(value.toDouble())) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text = lk::fuzz::bytesOf(data, size);
  std::optional<QJsonValue> whole;
  try {
    whole = json_read::parse(text);
  } catch (const JsonFormatError&) {
  }
  const std::optional<QJsonObject> object = json_read::parseObject(text);
  // parseObject gives exactly the objects parse gives.
  if (object.has_value() != (whole && whole->isObject())) std::abort();
  if (!object) return 0;
  if (*whole != QJsonValue(*object)) std::abort();
  const QByteArray written = QJsonDocument(*object).toJson(QJsonDocument::Compact);
  const std::optional<QJsonObject> again = json_read::parseObject(written);
  if (!again || *again != *object) std::abort();
  readMembers(*object);
  return 0;
}
