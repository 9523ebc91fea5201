// The NAS's studio profile: any JSON text. An object either reads or refuses with
// JsonFormatError; what reads, written as the PUT body (plus the NAS's file name),
// reads back the same, and the name check counts no more code points than UTF-16 units.
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

#include "features/settings/studio_profile.h"
#include "support/json_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<QJsonValue> json = lk::fuzz::jsonOf(data, size);
  if (!json || !json->isObject()) return 0;
  lk::fuzz::tryRead([&] {
    const lk::StudioProfile profile = lk::StudioProfile::fromJson(json->toObject());
    QJsonObject back = QJsonDocument::fromJson(profile.toJson().toText()).object();
    if (!profile.logoFileName.isEmpty()) back.insert(QStringLiteral("logo_file_name"), profile.logoFileName);
    lk::StudioProfile again;
    try {
      again = lk::StudioProfile::fromJson(back);
    } catch (...) {
      std::abort();  // what was read must read back
    }
    if (!(again == profile)) std::abort();
    const QString trimmed = profile.studioName.trimmed();
    if (trimmed.size() <= lk::StudioProfile::kMaxNameCodePoints && lk::studioNameTooLong(profile.studioName))
      std::abort();
    if (profile.isEmpty() != (trimmed.isEmpty() && profile.logoFileId.isEmpty())) std::abort();
  });
  return 0;
}
