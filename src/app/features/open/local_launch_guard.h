#pragma once

#include <QString>

namespace lk {

// Whether a URL must not be handed to another application. Web links and text that
// does not parse are never blocked; a file URL is blocked when it cannot be a plain
// local path (query, fragment, host, an encoded "/" in a segment) or its file name is
// not launchable.
bool isLaunchBlocked(const QString& url);

// A file name (the last part of a path split on "/" and "\") free of control,
// invisible and direction-changing characters and of ":", whose extension (after
// trailing spaces and dots are cut) is a document or media type.
bool isLaunchableFileName(const QString& path);

}  // namespace lk
