#pragma once

#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

#include "core/utils/task_scope.h"

namespace lk {

class HttpClient;

// Makes the QML handle of a NAS client (the kit's HttpClientHandle), owned by parent.
using ClientHandleMaker = std::function<QObject*(std::shared_ptr<HttpClient> client, QObject* parent)>;

// Where one carousel page takes its picture from, decided once when the page is first
// shown: a local file (the scope's, or the offline copy once found), or the NAS
// content path through that NAS's client. Later changes of the connection change
// nothing.
class CarouselPageSource : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString kind READ kind NOTIFY changed)
  Q_PROPERTY(QString fileId READ fileId CONSTANT)
  Q_PROPERTY(QString localFile READ localFile NOTIFY changed)
  Q_PROPERTY(QString path READ path CONSTANT)
  Q_PROPERTY(QString cacheScope READ cacheScope CONSTANT)
  Q_PROPERTY(QObject* client READ client CONSTANT)
  Q_PROPERTY(QString errorIcon READ errorIcon NOTIFY changed)
  Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY changed)
  Q_PROPERTY(QString errorHint READ errorHint NOTIFY changed)

public:
  // "local": localFile; "nas": path, client and cacheScope; "pending": the offline
  // copy is being looked up; "error": the error texts.
  static CarouselPageSource* local(QString fileId, QString file, QObject* parent);
  static CarouselPageSource* nas(QString fileId, QString path, std::shared_ptr<HttpClient> client, QString cacheScope,
                                 const ClientHandleMaker& handles, QObject* parent);
  static CarouselPageSource* pending(QString fileId, QObject* parent);
  static CarouselPageSource* failed(QString fileId, std::exception_ptr error, QObject* parent);

  QString kind() const { return kind_; }
  QString fileId() const { return fileId_; }
  QString localFile() const { return localFile_; }
  QString path() const { return path_; }
  QString cacheScope() const { return cacheScope_; }
  // The client's QML handle (none without a maker) and the client itself.
  QObject* client() const { return handle_; }
  const std::shared_ptr<HttpClient>& httpClient() const { return client_; }
  QString errorIcon() const { return errorIcon_; }
  QString errorTitle() const { return errorTitle_; }
  QString errorHint() const { return errorHint_; }

  // The pending lookup ended.
  void resolve(QString file);
  void fail(std::exception_ptr error);

signals:
  void changed();

private:
  CarouselPageSource(QString kind, QString fileId, QObject* parent);

  QString kind_;
  QString fileId_;
  QString localFile_;
  QString path_;
  QString cacheScope_;
  std::shared_ptr<HttpClient> client_;
  QObject* handle_ = nullptr;
  QString errorIcon_;
  QString errorTitle_;
  QString errorHint_;
};

}  // namespace lk
