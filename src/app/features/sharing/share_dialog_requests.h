#pragma once

#include <QObject>
#include <QString>

namespace lk {

// The sharing dialogs as C++ callers (the file browser's seams) open them: the root
// window's hosts show the modal for every request (a public link, a folder shared
// with a member).
class ShareDialogRequests : public QObject {
  Q_OBJECT

public:
  using QObject::QObject;
  void show(const QString& fileId, const QString& fileName, bool isFolder) {
    emit requested(fileId, fileName, isFolder);
  }
  void showShareWithUser(const QString& folderId, const QString& folderName) {
    emit shareWithUserRequested(folderId, folderName);
  }

signals:
  void requested(const QString& fileId, const QString& fileName, bool isFolder);
  void shareWithUserRequested(const QString& folderId, const QString& folderName);
};

}  // namespace lk
