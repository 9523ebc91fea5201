/*
 * Gives QML access to the app's file helpers. Most methods forward to shared functions and convert
 * between QML values and C++ types; the others describe dropped files and paint a sample picture
 * into the shared image cache. The methods are const and do not depend on one another, so they can
 * be called in any order.
 */
#include "core/theme/quick/file_kit.h"

#include <QFileInfo>
#include <QJSEngine>
#include <QJsonObject>
#include <QMimeDatabase>

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "core/files/file_format.h"
#include "core/theme/auth_image_cache.h"
#include "core/theme/file_kinds.h"

namespace lk {

FileEntry FileKit::entryFromJson(const QVariantMap& json) const {
  try {
    return FileEntry::fromJson(QJsonObject::fromVariantMap(json));
  } catch (const JsonFormatError& e) {
    // The C++ exception must not travel through the QML engine, so it is raised again as a
    // JavaScript error. The default entry returned below is then ignored by the script; with no
    // engine it is all the caller gets.
    if (QJSEngine* engine = qjsEngine(this)) engine->throwError(QString::fromUtf8(e.what()));
    return {};
  }
}

QVariantMap FileKit::iconOf(bool folder, const QString& mimeType, const QString& name) const {
  const FileKind kind = fileKindOf(folder ? EntryType::folder : EntryType::file, mimeType, name);
  return {{QStringLiteral("kind"), static_cast<int>(kind)},
          {QStringLiteral("glyph"), fileKindGlyph(kind)},
          {QStringLiteral("color"), fileKindColor(kind)}};
}

bool FileKit::isImage(const FileEntry& entry) const { return fileEntryIsImage(entry); }

bool FileKit::usesThumbnailApi(const FileEntry& entry) const { return fileEntryUsesThumbnailApi(entry); }

QString FileKit::thumbnailPath(const QString& id, int size) const { return fileThumbnailPath(id, size); }

QString FileKit::contentPath(const QString& id) const { return fileContentPath(id); }

QString FileKit::subtitle(const FileEntry& entry) const { return fileSubtitle(entry); }

// The lk:: prefix is needed: inside the class the plain name means this method, which would call
// itself. The fraction is cut, so 1536.7 counts as 1536 bytes.
QString FileKit::formatBytes(double bytes) const { return lk::formatBytes(static_cast<qint64>(bytes)); }

QVariantList FileKit::droppedItems(const QList<QUrl>& urls) const {
  QVariantList items;
  const QMimeDatabase mimes;
  for (const QUrl& url : urls) {
    // Anything that is not a local file is left out, so the result can be shorter than the list of
    // URLs.
    if (!url.isLocalFile()) continue;
    const QFileInfo info(url.toLocalFile());
    QVariantMap item{{QStringLiteral("path"), info.absoluteFilePath()},
                     {QStringLiteral("name"), info.fileName()},
                     {QStringLiteral("folder"), info.isDir()}};
    // Folders and paths that do not exist carry neither length nor mimeType.
    if (info.isFile()) {
      item.insert(QStringLiteral("length"), info.size());
      // Matching by extension alone avoids reading the dropped files. The generic default type is
      // left out below, so an unknown extension gives an item without mimeType.
      const QMimeType mime = mimes.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
      if (mime.isValid() && !mime.isDefault()) item.insert(QStringLiteral("mimeType"), mime.name());
    }
    items.append(item);
  }
  return items;
}

void FileKit::seedSamplePicture(const QString& scope, const QString& path, const QString& revision, const QColor& from,
                                const QColor& to) const {
  // A new QImage has undefined pixels; the gradient covers the whole of it before anything else is
  // drawn.
  QImage picture(320, 240, QImage::Format_RGB32);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 320, 240);
  sky.setColorAt(0, from);
  sky.setColorAt(1, to);
  painter.fillRect(picture.rect(), sky);
  // Two hills and a sun, in the lighter and darker ends.
  QPainterPath hills;
  // The outline runs up the left edge, over two curves that meet at (170, 165), and down the right
  // edge; filling closes it along the bottom.
  hills.moveTo(0, 240);
  hills.lineTo(0, 170);
  hills.quadTo(90, 110, 170, 165);
  hills.quadTo(240, 120, 320, 150);
  hills.lineTo(320, 240);
  painter.fillPath(hills, to.darker(140));
  painter.setBrush(from.lighter(150));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(236, 70), 26, 26);
  // Drawing has to be finished before the picture is encoded.
  painter.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  // The cache gets the encoded PNG under the key made of scope, path and revision, so all three
  // must match for the sample to be found.
  AuthImageCache::shared().put(AuthImageCache::keyOf(scope, path, revision), png);
}

}  // namespace lk
