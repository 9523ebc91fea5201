// The phone application's release feed answer: any bytes, read as a 200 answer and as
// a 404 one. A 404 never gives a tag; a 200 either throws JsonFormatError or gives
// the object's text `tag_name` (or none), and the tag it gives compares as a version
// without fault: never newer than itself, never newer both ways against the running
// version, and newer than it only when it reads as a version.
#include <cstdlib>

#include "features/update/apk_update.h"
#include "support/json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body = lk::fuzz::bytesOf(data, size);
  if (lk::releaseTagFromFeed(404, body)) std::abort();
  lk::fuzz::tryRead([&] {
    const std::optional<QString> tag = lk::releaseTagFromFeed(200, body);
    const QJsonValue json = lk::json_read::parse(body);
    if (!json.isObject()) std::abort();
    const QJsonValue named = json.toObject().value(QStringLiteral("tag_name"));
    if (tag.has_value() != named.isString()) std::abort();
    if (!tag) return;
    if (*tag != named.toString()) std::abort();
    const QString running = QStringLiteral("1.0.6");
    if (lk::isNewerVersion(*tag, *tag)) std::abort();
    const bool newer = lk::isNewerVersion(*tag, running);
    if (newer && lk::isNewerVersion(running, *tag)) std::abort();
    if (newer && !lk::parseReleaseVersion(*tag)) std::abort();
  });
  return 0;
}
