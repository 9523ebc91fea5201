#pragma once

#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/http/recoverable_error.h"

namespace lk {

// The user's studio branding on the active NAS.
struct StudioProfile {
  QString studioName;
  QString logoFileId;
  QString logoFileName;
  // No studio name (trimmed) and no logo.
  bool isEmpty() const { return studioName.trimmed().isEmpty() && logoFileId.isEmpty(); }
  bool operator==(const StudioProfile&) const = default;
};

// The NAS does not support studio branding.
class StudioProfileUnsupported : public RecoverableError {
public:
  StudioProfileUnsupported() : RecoverableError(QStringLiteral("This NAS does not support studio branding")) {}
};

using StudioProfileSource = std::function<QCoro::Task<StudioProfile>()>;

// Stands in until the settings read the studio profile from the NAS: an empty profile.
QCoro::Task<StudioProfile> studioProfileStandIn();

}  // namespace lk
