#pragma once

#include <QObject>

namespace lk {

class FilesController;
class NoticeQueue;

// Shows the file browser's notices in the window's notice area: each in order as a
// snack bar for the default time, then the browser's list is emptied.
class FilesNoticeHost : public QObject {
  Q_OBJECT
public:
  // Both must outlive the host.
  FilesNoticeHost(FilesController& files, NoticeQueue& notices, QObject* parent = nullptr);

private:
  void stateChanged();

  FilesController& files_;
  NoticeQueue& notices_;
};

}  // namespace lk
