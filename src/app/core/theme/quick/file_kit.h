#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

#include "core/files/file_entry.h"

namespace lk {

// FileEntry in QML: a value (property fileEntry entry) with its fields as properties.
struct FileEntryForeign {
  Q_GADGET
  QML_FOREIGN(lk::FileEntry)
  QML_VALUE_TYPE(fileEntry)
};

// The file rules of the kit for QML (FileKit.iconOf(...)), computed in C++ so that
// texts and dates are formatted the same everywhere.
class FileKit : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  using QObject::QObject;

  // A FileEntry from a JSON-like map, as the NAS sends it (sample data, tests).
  Q_INVOKABLE lk::FileEntry entryFromJson(const QVariantMap& json) const;
  // { kind, glyph, color } of the type icon.
  Q_INVOKABLE QVariantMap iconOf(bool folder, const QString& mimeType, const QString& name) const;
  Q_INVOKABLE bool isImage(const lk::FileEntry& entry) const;
  Q_INVOKABLE bool usesThumbnailApi(const lk::FileEntry& entry) const;
  Q_INVOKABLE QString thumbnailPath(const QString& id, int size) const;
  Q_INVOKABLE QString contentPath(const QString& id) const;
  // "1.2 MB · 2024-03-07"; a folder: its date.
  Q_INVOKABLE QString subtitle(const lk::FileEntry& entry) const;
  Q_INVOKABLE QString formatBytes(double bytes) const;

  // What a drop of file URLs hands on: one map per local item, folders too, with
  // path, name, folder flag, and mimeType and length when known. Other URLs are left out.
  Q_INVOKABLE QVariantList droppedItems(const QList<QUrl>& urls) const;

  // Puts a drawn picture (a gradient from one colour to another) into the picture
  // cache under the key of scope, path and revision, so the gallery shows pictures
  // without asking a NAS.
  Q_INVOKABLE void seedSamplePicture(const QString& scope, const QString& path, const QString& revision,
                                     const QColor& from, const QColor& to) const;
};

}  // namespace lk
