#pragma once

#include <memory>

#include "core/network/mdns_client.h"
#include "core/utils/timer_source.h"

namespace lk {

// MdnsClient over the Avahi daemon (record browsers), on the Qt event loop. Without
// a running daemon start() fails and every lookup fails.
class AvahiMdnsClient final : public MdnsClient {
public:
  explicit AvahiMdnsClient(TimerSource& timers);
  ~AvahiMdnsClient() override;

  QCoro::Task<void> start() override;
  QCoro::Task<QList<MdnsAnswer>> lookup(QString name, MdnsRecordType type, int maxAnswers = 0) override;
  void stop() override;

  // Record data as Avahi hands it over (uncompressed wire format); false when malformed.
  static bool parseRdata(MdnsRecordType type, const QByteArray& rdata, MdnsAnswer& out);

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lk
