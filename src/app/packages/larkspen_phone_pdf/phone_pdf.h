#pragma once

#include <QPointer>

#include "core/channels/method_channel.h"
#include "core/channels/phone_pdf_api.h"
#include "core/utils/task_scope.h"

namespace lk {

// The application side of the phone builds' PDF renderer on io.larkspen/phone_pdf.
// On the desktop nothing answers the channel: opening fails with PhonePdfUnavailable,
// streamed opening with PdfStreamUnavailable, and streaming is not supported.
class PhonePdf final : public PhonePdfApi {
public:
  static constexpr const char* kChannelName = "io.larkspen/phone_pdf";
  static constexpr int kBlockSize = 524288;

  explicit PhonePdf(MethodChannel& channel) : channel_(&channel) {}

  QCoro::Task<std::shared_ptr<PhonePdfDocument>> open(QString path, std::optional<QString> password) override;
  QCoro::Task<std::shared_ptr<PhonePdfDocument>> openStream(PdfStreamReader reader, qint64 size) override;
  QCoro::Task<bool> streamSupported() override;

  // Readers of streams still registered in this process.
  static int registeredStreams();

private:
  QCoro::Task<std::shared_ptr<PhonePdfDocument>> openWith(QString method, QVariantMap arguments,
                                                          std::function<void()> onClose);

  QPointer<MethodChannel> channel_;
  TaskScope scope_;
};

}  // namespace lk
