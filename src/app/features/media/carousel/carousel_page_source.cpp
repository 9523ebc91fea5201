/*
 * Builds the picture source of one carousel page. A static factory fixes the kind and the fields
 * that kind reads, and gives the object to its parent; local and NAS sources are then complete. A
 * pending one is completed later by resolve() or fail(), which change the kind and the matching
 * fields first and emit changed() last, so a slot finds them consistent.
 */
#include "features/media/carousel/carousel_page_source.h"

#include "features/viewer/viewer_error.h"

namespace lk {

CarouselPageSource::CarouselPageSource(QString kind, QString fileId, QObject* parent)
    : QObject(parent), kind_(std::move(kind)), fileId_(std::move(fileId)) {}

CarouselPageSource* CarouselPageSource::local(QString fileId, QString file, QObject* parent) {
  auto* source = new CarouselPageSource(QStringLiteral("local"), std::move(fileId), parent);
  source->localFile_ = std::move(file);
  return source;
}

CarouselPageSource* CarouselPageSource::nas(QString fileId, QString path, std::shared_ptr<HttpClient> client,
                                            QString cacheScope, const ClientHandleMaker& handles, QObject* parent) {
  auto* source = new CarouselPageSource(QStringLiteral("nas"), std::move(fileId), parent);
  source->path_ = std::move(path);
  source->cacheScope_ = std::move(cacheScope);
  source->client_ = std::move(client);
  // The handle gets the source as its parent and goes with it; without a maker client() stays
  // null.
  if (handles) source->handle_ = handles(source->client_, source);
  return source;
}

CarouselPageSource* CarouselPageSource::pending(QString fileId, QObject* parent) {
  return new CarouselPageSource(QStringLiteral("pending"), std::move(fileId), parent);
}

CarouselPageSource* CarouselPageSource::failed(QString fileId, std::exception_ptr error, QObject* parent) {
  auto* source = new CarouselPageSource(QStringLiteral("pending"), std::move(fileId), parent);
  // Nobody can be connected yet; the kind is already "error" when the caller gets the source.
  source->fail(std::move(error));
  return source;
}

void CarouselPageSource::resolve(QString file) {
  kind_ = QStringLiteral("local");
  localFile_ = std::move(file);
  emit changed();
}

void CarouselPageSource::fail(std::exception_ptr error) {
  const ViewerErrorText text = describeViewerError(std::move(error));
  kind_ = QStringLiteral("error");
  errorIcon_ = text.icon;
  errorTitle_ = text.title;
  errorHint_ = text.hint;
  emit changed();
}

}  // namespace lk
