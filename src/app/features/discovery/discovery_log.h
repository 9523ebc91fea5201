#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>

namespace lk {

// The discovery controller's diagnostic lines (the debug log, not the bug report).
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

// The component the controller's catch-alls name.
inline const QString kDiscoveryComponent = QStringLiteral("discovery");

// A failure's type and text for a diagnostic line (no stack traces here).
QString describeDiscoveryFailure(const std::exception_ptr& failure);

}  // namespace lk
