#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace lk {

// The route extra of "/s/<token>" that carries the opened link's origin (scheme,
// host and port, no trailing slash), so that the page talks to the NAS that issued
// the link. Any other extra is not one of these.
struct ShareLandingExtra {
  Q_GADGET
  Q_PROPERTY(QString origin MEMBER origin)
public:
  QString origin;

  QVariant toVariant() const { return QVariant::fromValue(*this); }
  // The extra when the value holds exactly this type; a map with an "origin" key is not one.
  static std::optional<ShareLandingExtra> from(const QVariant& extra) {
    if (extra.metaType() != QMetaType::fromType<ShareLandingExtra>()) return std::nullopt;
    return extra.value<ShareLandingExtra>();
  }
  bool operator==(const ShareLandingExtra&) const = default;
};

}  // namespace lk
