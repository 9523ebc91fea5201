#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

#include "core/channels/method_channel.h"
#include "core/utils/task_scope.h"

namespace lk {

// The host's end of larkspen/incoming: files opened with the application. Files that
// arrive before the channel is attached are queued; after it, they are pushed with
// whatever is pending in one openFiles call. A push the application refuses, or that
// nobody answers yet, goes back to the end of the queue, and the application's
// pendingFiles call takes it. Memory only: the queue ends with the process.
class IncomingFiles : public QObject {
  Q_OBJECT
public:
  explicit IncomingFiles(QObject* messenger, QObject* parent = nullptr);

  void attach();
  bool attached() const { return channel_ != nullptr; }
  void add(const QStringList& paths);
  const QStringList& pending() const { return pending_; }

private:
  QCoro::Task<ChannelResult> handle(const QString& method, const QVariant& arguments);
  QCoro::Task<void> push(QStringList batch);

  QObject* messenger_;
  std::unique_ptr<MethodChannel> channel_;
  QStringList pending_;
  TaskScope scope_;
};

// The list as the channel carries it: a receiver that tests for a list refuses a
// QStringList.
QVariantList toChannelList(const QStringList& texts);

}  // namespace lk
