#pragma once

#include <QHash>
#include <QMetaMethod>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/utils/pending.h"

namespace lk {

// The native pickers as C++ awaits them: each pick asks whoever hosts the dialogs
// (the root window answers a request signal with the matching answer call); with no
// host, or once this is gone, the answer is none.
class PickerRequests : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~PickerRequests() override;

  // The folder picker ("Save here"): the chosen folder's path; none when cancelled.
  QCoro::Task<std::optional<QString>> pickDirectory();
  // The same with another text on the accept button ("Pair this folder").
  QCoro::Task<std::optional<QString>> pickDirectory(QString acceptLabel);
  // The multi-file picker: the chosen files' paths; empty when cancelled.
  QCoro::Task<QStringList> pickFiles();
  // The single-file "Images" picker: the chosen file's path; none when cancelled.
  QCoro::Task<std::optional<QString>> pickImage();

  // The host's answers: a path (null or empty: cancelled); a list of paths or of
  // { path, name } (empty: cancelled); one path or { path, name } (null: cancelled).
  Q_INVOKABLE void answerDirectory(int id, const QVariant& path);
  Q_INVOKABLE void answerFiles(int id, const QVariantList& files);
  Q_INVOKABLE void answerImage(int id, const QVariant& file);

  // Where a picker opens (never the process's working folder): the folder picker for
  // saving in Downloads when there is one, else the home folder; the file pickers in
  // the home folder.
  Q_INVOKABLE QString startFolder(bool saving) const;
  // Whether new files can be made in the folder (an existing folder we may write).
  Q_INVOKABLE bool canSaveIn(const QString& folder) const;
  // The accept button's text of a folder pick under way; empty: the default.
  Q_INVOKABLE QString directoryAcceptLabel(int id) const { return labels_.value(id); }

signals:
  void directoryRequested(int id);
  void filesRequested(int id);
  void imageRequested(int id);

private:
  // Folder and image picks: one path or none.
  QCoro::Task<std::optional<QString>> pickPath(void (PickerRequests::*request)(int));
  QHash<int, std::shared_ptr<Pending<std::optional<QString>>>> paths_;
  QHash<int, std::shared_ptr<Pending<QStringList>>> files_;
  QHash<int, QString> labels_;
  int next_ = 0;
};

}  // namespace lk
