#pragma once

#include <QString>

#include <optional>

namespace lk {

// Locations other screens navigate to. Every inserted id is percent-encoded (the
// router decodes it), so an id a NAS supplies cannot add path segments or a query.
namespace AppRoutes {

QString filesForNasPath(const QString& nasId);
QString filesFolderPath(const QString& folderId);
// A public link's analytics page on the sharing branch, with the link's file name.
QString shareAnalyticsPath(const QString& linkId, const QString& fileName);
QString filesBrowsePath(const QString& driveId, const std::optional<QString>& nasId = std::nullopt);
QString mediaViewerPath(const QString& fileId);
QString mediaVideoPath(const QString& fileId);
QString mediaAudioPath(const QString& fileId);
QString mediaPdfPath(const QString& fileId);
QString mediaFolderPath(const QString& folderId);
QString albumDetailPath(const QString& albumId);
QString bugReportDetailPath(const QString& reportId);

}  // namespace AppRoutes

}  // namespace lk
