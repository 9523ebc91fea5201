#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

#include "core/nas_plane/card_time.h"
#include "core/utils/json/ordered_json.h"

namespace lk {

// The user's display profile on the account card.
struct CardProfile {
  QString displayName;
  QString email;
  QString phone;
  std::optional<QString> avatarUrl;
  std::optional<QString> avatarB64;  // the picture as Base64 text
  CardTime updatedAt;

  bool operator==(const CardProfile&) const = default;

  // updatedAt always replaced; phone and avatarUrl always kept.
  CardProfile copyWith(CardTime updated, std::optional<QString> displayName = std::nullopt,
                       std::optional<QString> email = std::nullopt,
                       std::optional<QString> avatarB64 = std::nullopt) const;

  // display_name, email, phone, avatar_url and avatar_b64 when set, updated_at.
  OrderedJson toJson() const;
  // Mistyped texts read as empty, mistyped avatar fields as none (an empty text
  // stays empty), an unreadable updated_at as the epoch.
  static CardProfile fromJson(const QJsonObject& json);
};

// The bytes of a Base64 (RFC 4648) text; none for none and for text with any
// character outside the alphabet.
std::optional<QByteArray> tryDecodeAvatar(const std::optional<QString>& text);

}  // namespace lk
