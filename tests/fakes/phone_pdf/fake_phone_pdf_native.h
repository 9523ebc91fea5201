#pragma once

#include <QList>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "core/channels/method_channel.h"
#include "core/utils/pending.h"
#include "core/utils/task_scope.h"

namespace lk::fakes {

// The phone's native PDF renderer, on the host side of io.larkspen/phone_pdf: opens
// documents of `pageCount` pages (refusing all but `password` when one is set),
// answers page sizes and renders pixels, records every call, and pulls stream blocks
// by readBlock. A test scripts single answers with `answer`, and holds a method's
// answers back with `hold` until it releases them.
class FakePhonePdfNative {
public:
  struct Call {
    QString method;
    QVariantMap arguments;
  };

  explicit FakePhonePdfNative(QObject* messenger);

  int pageCount = 3;
  std::optional<QString> password;
  // The size of page i; 612 × 792 (integers) unless set.
  std::function<QVariantMap(int index)> pageSize;
  // Returns a result to answer a call with instead of the default; none: the default.
  std::function<std::optional<ChannelResult>(const QString& method, const QVariantMap& arguments)> answer;

  const QList<Call>& calls() const { return calls_; }
  int count(const QString& method) const;
  // Holds every later call of `method` until the returned gate is set.
  std::shared_ptr<Pending<void>> hold(const QString& method);
  // Ids of the documents not closed yet.
  const QList<qint64>& openIds() const { return open_; }

  // Asks the application for a block of a stream, as the renderer does.
  QCoro::Task<ChannelResult> readBlock(QVariantMap arguments);

  MethodChannel& channel() { return channel_; }

private:
  QCoro::Task<ChannelResult> handle(QString method, QVariant arguments);
  ChannelResult byDefault(const QString& method, const QVariantMap& arguments);

  MethodChannel channel_;
  QList<Call> calls_;
  QList<qint64> open_;
  qint64 nextId_ = 1;
  std::unordered_map<QString, std::shared_ptr<Pending<void>>> holds_;
  TaskScope scope_;
};

// Packed RGBA pixels as the fake renders them: every pixel (index, 0x40, 0x80, 0xff).
QByteArray fakePdfPixels(int index, int width, int height);

}  // namespace lk::fakes
