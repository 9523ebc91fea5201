/*
 * Builds a fake NAS and an app graph side by side for a derived test, without connecting them: the
 * graph learns of the NAS once a test hands profile() to the connection manager. The graph and
 * run() share one timer source, so waits inside the graph advance with the task being run.
 * Teardown drops the graph first and drains the events it left while the NAS, the messenger and
 * the timers still exist.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app_graph.h"
#include "core/channels/method_channel.h"
#include "core/network/connection_profile.h"
#include "core/storage/memory_secure_storage.h"
#include "fakes/fake_nas.h"
#include "support/test_support.h"
#include "support/virtual_timer_source.h"

namespace lk::test {

// The graph on virtual time, in memory, with a fake NAS of the given device id that
// profile() reaches on the LAN.
class AppGraphNasFixture : public ::testing::Test {
protected:
  explicit AppGraphNasFixture(std::string deviceId) : deviceId_(std::move(deviceId)) {
    fakes::FakeNas::Options options;
    // Read from the member, since the parameter was already moved from in the initialiser list.
    options.deviceId = deviceId_;
    nas_ = std::make_unique<fakes::FakeNas>(options);
    graph_ = std::make_unique<AppGraph>(AppGraph::Overrides{
        .timers = timers_, .messenger = &messenger_, .secureStorage = std::make_shared<MemorySecureStorage>()});
  }
  ~AppGraphNasFixture() override {
    // A derived class may have reset the graph already; a second reset does nothing.
    graph_.reset();
    drainEvents();
  }
  template <typename T>
  auto run(QCoro::Task<T> task) {
    return runTaskVirtual(std::move(task), *timers_, 300);
  }
  ConnectionProfile profile() const {
    ConnectionProfile p;
    p.deviceId = QString::fromStdString(deviceId_);
    p.lan.ips = {QString::fromStdString(nas_->server().host())};
    p.lan.port = nas_->port();
    return p;
  }

  std::string deviceId_;
  std::shared_ptr<VirtualTimerSource> timers_ = std::make_shared<VirtualTimerSource>();
  ChannelMessenger messenger_;
  std::unique_ptr<fakes::FakeNas> nas_;
  std::unique_ptr<AppGraph> graph_;
};

}  // namespace lk::test
