/*
 * Offers the HEIF handler to Qt's image readers: capabilities says whether a format name or a
 * device's first bytes fit, and create builds the handler for that device.
 */
#include <QImageIOPlugin>

#include "heif_image_handler.h"

namespace lk {

class HeifImagePlugin : public QImageIOPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "heif.json")

public:
  Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
    if (format == "heic" || format == "heif" || format == "avif") return CanRead;
    // Another format name is turned down without looking at the bytes.
    if (!format.isEmpty() || !device || !device->isOpen()) return {};
    return HeifImageHandler::canRead(device) ? CanRead : Capabilities();
  }

  QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
    auto* handler = new HeifImageHandler;
    handler->setDevice(device);
    handler->setFormat(format.isEmpty() ? QByteArrayLiteral("heif") : format);
    return handler;
  }
};

}  // namespace lk

#include "heif_image_plugin.moc"
