#pragma once

#include <QObject>
#include <QString>

namespace lk {

// The public link dialog as C++ callers (the file browser's seams) open it: the root
// window's host shows the modal for every request.
class ShareDialogRequests : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;
  void show(const QString& fileId, const QString& fileName, bool isFolder) {
    emit requested(fileId, fileName, isFolder);
  }

signals:
  void requested(const QString& fileId, const QString& fileName, bool isFolder);
};

}  // namespace lk
