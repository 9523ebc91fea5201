// The NAS's sharing answers: a folder's permission entries, the member list and the
// stored entry of an upsert. Each element object of `entries` and `members` is read
// as the repository reads it; a permission that is absent stays "inherit".
#include <QJsonArray>

#include <cstdlib>

#include "core/utils/json/json_read.h"
#include "features/sharing/sharing_repository.h"
#include "support/json_input.h"

namespace {

using lk::fuzz::tryRead;

using namespace lk;

void checkEntry(const QJsonObject& json) {
  const AclEntry entry = AclEntry::fromJson(json);
  for (const char* key : {"read", "write", "manage"}) {
    const QString name = QString::fromLatin1(key);
    const QString& value = key[0] == 'r' ? entry.read : key[0] == 'w' ? entry.write : entry.manage;
    if (!json.contains(name) && value != QLatin1String("inherit")) std::abort();
  }
}

void eachObject(const QJsonObject& json, const QString& key, void (*read)(const QJsonObject&)) {
  for (const QJsonValue& value : json.value(key).toArray())
    if (value.isObject()) tryRead([&] { read(value.toObject()); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto json = json_read::parseObject(lk::fuzz::bytesOf(data, size));
  if (!json) return 0;
  tryRead([&] { checkEntry(*json); });
  tryRead([&] { (void)NasMember::fromJson(*json); });
  eachObject(*json, QStringLiteral("entries"), checkEntry);
  eachObject(*json, QStringLiteral("members"), [](const QJsonObject& o) { (void)NasMember::fromJson(o); });
  return 0;
}
