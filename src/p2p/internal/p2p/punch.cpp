/*
 * Finds an address the peer can be heard from by sending SYN datagrams while a reader thread
 * watches the same socket. The reader hands the first matching sender to the sending loop through
 * a mutex-guarded optional and a condition variable. Both exits join the reader before returning,
 * because it works on this call's locals by reference.
 */
#include "p2p/punch.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lkp {

std::string punchSyn(const std::string& sid) { return "LKP1|" + sid + "|SYN"; }
std::string punchAck(const std::string& sid) { return "LKP1|" + sid + "|ACK"; }

PunchResult punch(const Limit& limit, UdpSocket& sock, const std::string& sessionId,
                  const std::vector<Candidate>& candidates) {
  std::vector<SockAddr> targets;
  for (const auto& c : candidates)
    if (auto a = resolveUdp(c.addr, AF_UNSPEC)) targets.push_back(*a);
  const std::string syn = punchSyn(sessionId), ack = punchAck(sessionId);

  std::mutex mutex;
  std::condition_variable cv;
  std::optional<SockAddr> box;
  std::atomic<bool> stop{false};
  std::atomic<int> foreign{0};

  std::thread reader([&] {
    uint8_t buf[129];
    for (;;) {
      size_t n = 0;
      SockAddr from;
      const auto st = sock.recvFrom(buf, sizeof buf, n, from);
      if (st != UdpSocket::ReadStatus::Ok) {
        if (stop.load() || st == UdpSocket::ReadStatus::Closed) return;
        continue;
      }
      const std::string_view got(reinterpret_cast<const char*>(buf), n);
      if (got == syn || got == ack) {
        std::lock_guard lock(mutex);
        // The first matching sender is kept; later matches do not replace it.
        if (!box) box = from.unmapped();
        cv.notify_all();
      } else {
        ++foreign;
      }
    }
  });
  auto stopReader = [&] {
    // The flag goes up before the blocked read is woken. Clearing the deadline before the join
    // could leave the reader blocked in a new read.
    stop = true;
    sock.setReadDeadlineNow();
    reader.join();
    sock.clearReadDeadline();
  };

  auto sendRound = [&] {
    for (const auto& t : targets) sock.sendTo(syn, t);
  };
  sendRound();
  std::optional<SockAddr> peer;
  SteadyTime next = SteadyClock::now() + kPunchSynInterval;
  for (;;) {
    std::unique_lock lock(mutex);
    cv.wait_until(lock, std::min(next, limit.deadline()), [&] { return box.has_value(); });
    if (box) {
      peer = box;
      break;
    }
    if (limit.expired()) break;
    lock.unlock();
    if (SteadyClock::now() >= next) {
      sendRound();
      // Counts from the planned time, so a late wake-up does not shift the later rounds.
      next += kPunchSynInterval;
    }
  }
  PunchResult out;
  if (peer) {
    for (int i = 0; i < kPunchAcks; ++i) sock.sendTo(ack, *peer);
    stopReader();
    out.peer = peer;
    return out;
  }
  stopReader();
  out.error = errPunchTimeout();
  // Read after the join, so the count is final.
  out.foreignPackets = foreign.load();
  return out;
}

}  // namespace lkp
