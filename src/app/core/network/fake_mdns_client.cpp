/*
 * Plays mDNS lookups from a shared script: start() must succeed before a lookup, and a lookup
 * records its question, then fails, answers at once or waits out the window.
 */
#include "core/network/fake_mdns_client.h"

#include <stdexcept>

namespace lk {

QCoro::Task<void> FakeMdnsClient::start() {
  ++script_->starts;
  if (script_->failStart) throw std::runtime_error("mDNS client: no daemon");
  started_ = true;
  co_return;
}

QCoro::Task<QList<MdnsAnswer>> FakeMdnsClient::lookup(QString name, MdnsRecordType type, int maxAnswers) {
  if (!started_) throw std::runtime_error("mDNS client not started");
  // Keep the script alive across the window even if the test drops its handle.
  const std::shared_ptr<Script> script = script_;
  script->asked.append({name, type});
  const QPair<QString, MdnsRecordType> key{name, type};
  if (script->failing.contains(key)) throw std::runtime_error("mDNS lookup failed");
  QList<MdnsAnswer> answers = script->answers.value(key);
  // With maxAnswers 0 there is no limit, so the lookup waits the whole window. With 2 wanted and 3
  // scripted it returns the first two without a wait.
  if (maxAnswers > 0 && answers.size() >= maxAnswers) co_return answers.mid(0, maxAnswers);
  co_await timers_.sleep(kLookupWindowMs);
  co_return answers;
}

MdnsClientFactory FakeMdnsClient::factory(TimerSource& timers, std::shared_ptr<Script> script) {
  return [&timers, script] { return std::make_unique<FakeMdnsClient>(timers, script); };
}

}  // namespace lk
