#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantMap>

namespace lk {

// Opens the access-request dialog for the shell, one at a time, for the life of the
// container: a request that arrives while a dialog is open is dropped (never shown
// later), and the flag is reset whenever the dialog ends, however it ends. The
// dialog's host (AccessRequestHost, in the root window) registers itself as `host`
// and calls closed() when its modal is gone.
class AccessRequestPrompt : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool open READ open NOTIFY openChanged)
  Q_PROPERTY(QObject* host READ host WRITE setHost NOTIFY hostChanged)

public:
  using QObject::QObject;

  bool open() const { return open_; }
  QObject* host() const { return host_; }
  void setHost(QObject* host);

  // The event's data; nothing happens while one is open or no host is there.
  void show(const QVariantMap& data);
  Q_INVOKABLE void closed();

signals:
  void openChanged();
  void hostChanged();

private:
  void setOpen(bool open);

  bool open_ = false;
  QPointer<QObject> host_;
};

}  // namespace lk
