/*
 * Builds location strings from a fixed prefix and ids that pass through encodeRouteComponent, so
 * they can be read back by RouteLocation::parse and decodeRouteComponent.
 */
#include "app/router/app_routes.h"

#include "app/router/route_location.h"

namespace lk::AppRoutes {

namespace {
// The prefix goes in as it is and only the id is encoded: "/media/pdf/" with "a/b" gives
// "/media/pdf/a%2Fb", still one segment. A colon stays, so "local:ab12" keeps the form
// isLocalFileRoute looks for.
QString under(const char* prefix, const QString& id) { return QLatin1String(prefix) + encodeRouteComponent(id); }
}  // namespace

QString filesForNasPath(const QString& nasId) { return under("/files?nas=", nasId); }
QString filesFolderPath(const QString& folderId) { return under("/files/folder?id=", folderId); }

QString filesBrowsePath(const QString& driveId, const std::optional<QString>& nasId) {
  QString path = under("/files/browse/", driveId);
  // A missing NAS id leaves the query out, whereas an empty one gives "?nas=".
  if (nasId) path += QLatin1String("?nas=") + encodeRouteComponent(*nasId);
  return path;
}

QString mediaViewerPath(const QString& fileId) { return under("/media/viewer/", fileId); }
QString mediaVideoPath(const QString& fileId) { return under("/media/video/", fileId); }
QString mediaAudioPath(const QString& fileId) { return under("/media/audio/", fileId); }
QString mediaPdfPath(const QString& fileId) { return under("/media/pdf/", fileId); }
QString mediaFolderPath(const QString& folderId) { return under("/media/folders/", folderId); }
QString albumDetailPath(const QString& albumId) { return under("/media/albums/", albumId); }
QString bugReportDetailPath(const QString& reportId) { return under("/settings/admin/bugreports/", reportId); }
QString shareAnalyticsPath(const QString& linkId, const QString& fileName) {
  return under("/shared-with-me/analytics/", linkId) + QLatin1String("?name=") + encodeRouteComponent(fileName);
}

}  // namespace lk::AppRoutes
