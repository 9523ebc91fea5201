#include "core/account/card_profile.h"

#include <QJsonValue>

#include "core/utils/json/json_read.h"

namespace lk {

namespace {

QString key(const char* name) { return QString::fromLatin1(name); }

QString textOr(const QJsonObject& json, const char* name) {
  return json_read::asText(json.value(key(name))).value_or(QString());
}

}  // namespace

CardProfile CardProfile::copyWith(CardTime updated, std::optional<QString> name, std::optional<QString> mail,
                                  std::optional<QString> avatar) const {
  CardProfile copy = *this;
  copy.updatedAt = updated;
  if (name) copy.displayName = std::move(*name);
  if (mail) copy.email = std::move(*mail);
  if (avatar) copy.avatarB64 = std::move(avatar);
  return copy;
}

OrderedJson CardProfile::toJson() const {
  OrderedJson out = OrderedJson::object()
                        .insert(key("display_name"), displayName)
                        .insert(key("email"), email)
                        .insert(key("phone"), phone);
  if (avatarUrl) out.insert(key("avatar_url"), *avatarUrl);
  if (avatarB64) out.insert(key("avatar_b64"), *avatarB64);
  out.insert(key("updated_at"), updatedAt.toText());
  return out;
}

CardProfile CardProfile::fromJson(const QJsonObject& json) {
  CardProfile profile;
  profile.displayName = textOr(json, "display_name");
  profile.email = textOr(json, "email");
  profile.phone = textOr(json, "phone");
  profile.avatarUrl = json_read::asText(json.value(key("avatar_url")));
  profile.avatarB64 = json_read::asText(json.value(key("avatar_b64")));
  profile.updatedAt = CardTime::parse(textOr(json, "updated_at"));
  return profile;
}

std::optional<QByteArray> tryDecodeAvatar(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  // One character past a group of four carries no whole byte: no Base64 text ends so.
  QString data = *text;
  while (data.endsWith(QLatin1Char('='))) data.chop(1);
  if (data.size() % 4 == 1) return std::nullopt;
  // fromBase64 alone skips characters outside the alphabet; a picture with stray
  // characters is not the picture that was stored.
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  // toLatin1 turns characters beyond Latin-1 into '?', which the decoder refuses.
  return decoded.decoded;
}

}  // namespace lk
