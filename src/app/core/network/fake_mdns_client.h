#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>

#include <memory>

#include "core/network/mdns_client.h"
#include "core/utils/timer_source.h"

namespace lk {

// Scripted mDNS answers on the injected timers: a lookup gives the answers set for
// its name and type, at once when they reach maxAnswers, else after the window.
// With nothing scripted it is the inert client of a test run.
class FakeMdnsClient final : public MdnsClient {
public:
  // Shared so a test can script answers and read what was asked after the scanner
  // has dropped its client.
  struct Script {
    QMap<QPair<QString, MdnsRecordType>, QList<MdnsAnswer>> answers;
    QSet<QPair<QString, MdnsRecordType>> failing;
    bool failStart = false;
    int starts = 0;
    int stops = 0;
    QList<QPair<QString, MdnsRecordType>> asked;

    void add(const MdnsAnswer& answer) { answers[{answer.name, answer.type}].append(answer); }
    void fail(const QString& name, MdnsRecordType type) { failing.insert({name, type}); }
  };

  FakeMdnsClient(TimerSource& timers, std::shared_ptr<Script> script) : timers_(timers), script_(std::move(script)) {}

  QCoro::Task<void> start() override;
  QCoro::Task<QList<MdnsAnswer>> lookup(QString name, MdnsRecordType type, int maxAnswers = 0) override;
  void stop() override { ++script_->stops; }

  // A factory handing out fake clients that share one script.
  static MdnsClientFactory factory(TimerSource& timers, std::shared_ptr<Script> script);

private:
  TimerSource& timers_;
  std::shared_ptr<Script> script_;
  bool started_ = false;
};

}  // namespace lk
