#pragma once

#include <QPointer>
#include <QQuickItem>

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/bugreport/bug_report.h"

namespace lk {

// A screenshot of the application for a report: the boundary item (the one that wraps
// the application's content) grabbed at its size times the window's device pixel
// ratio, at most 2, then compressed by encodeScreenshot on a worker thread. None
// without an item in a window or when the grab is under 8 pixels a side; any other
// failure gives none and the debug line "larkspen_bugreport: screenshot capture
// failed: " + the error (captured by the installed log). Never throws a recoverable
// failure.
QCoro::Task<std::optional<Attachment>> captureScreenshot(QPointer<QQuickItem> boundary, qreal devicePixelRatio);

}  // namespace lk
