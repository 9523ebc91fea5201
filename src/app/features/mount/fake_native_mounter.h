/*
 * Stands in for a real mounter without touching the system. A call is first recorded, then may
 * wait at a gate the test holds, and after that changes the in-memory set that isMounted reads. A
 * test can thus inspect a call that has started but not finished.
 */
#pragma once

// For tests: a mounter that mounts in memory and records what it was asked.

#include <QSet>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

#include "core/utils/pending.h"
#include "features/mount/native_mounter.h"

namespace lk {

class FakeNativeMounter final : public NativeMounter {
public:
  QCoro::Task<MountResult> mount(MountRequest request, QString token) override {
    mounts.push_back({request.url, token});
    if (hold) {
      // The local copy keeps the gate alive if the test resets hold meanwhile.
      const std::shared_ptr<Pending<void>> gate = hold;
      co_await gate->wait();
    }
    // Read after the gate, so a test can still choose failure while the mount waits.
    if (failMount) throw MountException(QStringLiteral("mount failed: refused"));
    const QString point = QStringLiteral("dav+") + request.url;
    mounted.insert(point);
    // Refused calls count too: after one failure the next success shows /run/gvfs/2.
    co_return MountResult{point, QStringLiteral("/run/gvfs/") + QString::number(mounts.size())};
  }
  QCoro::Task<void> unmount(QString mountPoint) override {
    unmounts.append(mountPoint);
    if (holdUnmount) {
      const std::shared_ptr<Pending<void>> gate = holdUnmount;
      co_await gate->wait();
    }
    mounted.remove(mountPoint);
    co_return;
  }
  QCoro::Task<bool> isMounted(QString mountPoint) override {
    checked.append(mountPoint);
    co_return mounted.contains(mountPoint);
  }

  std::vector<std::pair<QString, QString>> mounts;  // url, token
  QStringList unmounts;
  QStringList checked;
  QSet<QString> mounted;
  bool failMount = false;
  // While set, mounts (unmounts) wait for it.
  std::shared_ptr<Pending<void>> hold;
  std::shared_ptr<Pending<void>> holdUnmount;
};

}  // namespace lk
