/*
 * Looks up mDNS records through the Avahi daemon and returns them as parsed answers. start()
 * creates a poll adapter and a client on top of it; each lookup() then opens a record browser and
 * suspends while callbacks on the event loop gather answers in a Lookup object. The wait ends on
 * enough answers, a browser failure or the end of the time window. stop() tears down the client
 * before the poll adapter it runs on, and a lookup needs a successful start() first.
 */
#include "core/network/avahi_mdns_client.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>

#include <stdexcept>

#include "core/network/avahi_qt_poll.h"
#include "core/utils/pending.h"

namespace lk {
namespace {

// Lives in the frame of the lookup() coroutine; the browser holds a raw pointer to it, so the
// browser has to be freed before that frame ends.
struct Lookup {
  QString name;
  MdnsRecordType type = MdnsRecordType::A;
  int maxAnswers = 0;
  QList<MdnsAnswer> answers;
  QString error;
  // Set from Avahi callbacks; the waiter resumes from the event loop, outside them, as
  // it frees the browser.
  std::shared_ptr<Pending<>> wake = Pending<>::create();
};

// Reads a wire-format name at pos (no compression, as Avahi serialises), escaping
// each label so it can be asked for again.
bool readName(const QByteArray& data, int& pos, QString& out) {
  QStringList labels;
  while (true) {
    if (pos >= data.size()) return false;
    // The cast keeps a length byte above 127 from turning negative.
    const int len = static_cast<unsigned char>(data[pos++]);
    if (len == 0) break;
    // DNS labels hold at most 63 bytes, so compression pointers, whose first byte is 192 or more,
    // are refused here too.
    if (len > 63 || pos + len > data.size()) return false;
    const QByteArray label = data.mid(pos, len);
    pos += len;
    // In the worst case each byte is escaped to four characters, a backslash and three digits; one
    // more is for the terminator.
    char escaped[AVAHI_LABEL_MAX * 4 + 1];
    // avahi_escape_label advances cursor and reduces room, while escaped keeps pointing at the
    // start of the text.
    char* cursor = escaped;
    size_t room = sizeof escaped;
    if (!avahi_escape_label(label.constData(), static_cast<size_t>(label.size()), &cursor, &room)) return false;
    labels.append(QString::fromUtf8(escaped));
  }
  out = labels.join(u'.');
  return true;
}

void browserCallback(AvahiRecordBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event, const char*, uint16_t,
                     uint16_t, const void* rdata, size_t size, AvahiLookupResultFlags, void* userdata) {
  auto* lookup = static_cast<Lookup*>(userdata);
  if (event == AVAHI_BROWSER_FAILURE) {
    lookup->error = QStringLiteral("mDNS lookup failed");
    lookup->wake->set();
    return;
  }
  // Other events, such as a removal or the end of the cached records, neither alter the answers
  // nor end the wait.
  if (event != AVAHI_BROWSER_NEW) return;
  MdnsAnswer answer;
  answer.name = lookup->name;
  answer.type = lookup->type;
  const QByteArray data(static_cast<const char*>(rdata), static_cast<qsizetype>(size));
  // A malformed record is dropped and the browser goes on.
  if (!AvahiMdnsClient::parseRdata(lookup->type, data, answer)) return;
  // The same record often arrives over IPv4 and IPv6.
  if (lookup->answers.contains(answer)) return;
  lookup->answers.append(answer);
  // With maxAnswers at 0 there is no early finish, so the lookup lasts until the window closes or
  // the browser fails.
  if (lookup->maxAnswers > 0 && lookup->answers.size() >= lookup->maxAnswers) lookup->wake->set();
}

}  // namespace

struct AvahiMdnsClient::Impl {
  explicit Impl(TimerSource& t) : timers(t) {}
  TimerSource& timers;
  std::unique_ptr<AvahiQtPoll> poll;
  AvahiClient* client = nullptr;
};

AvahiMdnsClient::AvahiMdnsClient(TimerSource& timers) : impl_(std::make_unique<Impl>(timers)) {}

AvahiMdnsClient::~AvahiMdnsClient() { stop(); }

QCoro::Task<void> AvahiMdnsClient::start() {
  // A second start() replaces the running client instead of leaking it.
  stop();
  impl_->poll = std::make_unique<AvahiQtPoll>();
  int error = 0;
  // Without the no-fail flag, Avahi reports a missing daemon here as an error.
  impl_->client = avahi_client_new(impl_->poll->poll(), static_cast<AvahiClientFlags>(0), nullptr, nullptr, &error);
  if (!impl_->client) {
    impl_->poll.reset();
    throw std::runtime_error(std::string("mDNS client: ") + avahi_strerror(error));
  }
  co_return;
}

QCoro::Task<QList<MdnsAnswer>> AvahiMdnsClient::lookup(QString name, MdnsRecordType type, int maxAnswers) {
  if (!impl_->client) throw std::runtime_error("mDNS client not started");
  Lookup lookup;
  lookup.name = name;
  lookup.type = type;
  lookup.maxAnswers = maxAnswers;
  const QByteArray utf8 = name.toUtf8();
  AvahiRecordBrowser* browser =
      avahi_record_browser_new(impl_->client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, utf8.constData(), AVAHI_DNS_CLASS_IN,
                               static_cast<uint16_t>(type), static_cast<AvahiLookupFlags>(0), browserCallback, &lookup);
  if (!browser)
    throw std::runtime_error(std::string("mDNS lookup: ") + avahi_strerror(avahi_client_errno(impl_->client)));
  // The timer callback gets its own reference to the wake object and does not touch the Lookup.
  auto wake = lookup.wake;
  const auto windowId = impl_->timers.schedule(kLookupWindowMs, [wake] { wake->set(); });
  co_await *wake;
  // After an early wake the window timer is still pending.
  impl_->timers.cancel(windowId);
  // Freed before the error check, so the failure path releases the browser as well.
  avahi_record_browser_free(browser);
  // A browser failure discards answers gathered before it.
  if (!lookup.error.isEmpty()) throw std::runtime_error(lookup.error.toStdString());
  co_return lookup.answers;
}

void AvahiMdnsClient::stop() {
  // Freeing the client gives its watches and time-outs back through the poll adapter, so the
  // adapter has to exist until then.
  if (impl_->client) {
    avahi_client_free(impl_->client);
    impl_->client = nullptr;
  }
  impl_->poll.reset();
}

bool AvahiMdnsClient::parseRdata(MdnsRecordType type, const QByteArray& rdata, MdnsAnswer& out) {
  int pos = 0;
  switch (type) {
    case MdnsRecordType::PTR:
      return readName(rdata, pos, out.target);
    case MdnsRecordType::SRV: {
      // Six fixed bytes for priority, weight and port, plus at least the terminator of the target
      // name.
      if (rdata.size() < 7) return false;
      const auto byte = [&](int i) { return static_cast<quint16>(static_cast<unsigned char>(rdata[i])); };
      // The port is big-endian: 0x1b and 0xa2 give 27 * 256 + 162 = 7074. It is set before the
      // target is read, so out may be partly filled when the result is false.
      out.port = static_cast<quint16>((byte(4) << 8) | byte(5));
      pos = 6;
      return readName(rdata, pos, out.target);
    }
    case MdnsRecordType::TXT: {
      QStringList strings;
      // Empty data skips the loop and gives an empty text with a true result.
      while (pos < rdata.size()) {
        const int len = static_cast<unsigned char>(rdata[pos++]);
        if (pos + len > rdata.size()) return false;
        strings.append(QString::fromUtf8(rdata.mid(pos, len)));
        pos += len;
      }
      out.text = strings.join(u'\n');
      return true;
    }
    case MdnsRecordType::A: {
      if (rdata.size() != 4) return false;
      out.address = QStringLiteral("%1.%2.%3.%4")
                        .arg(static_cast<unsigned char>(rdata[0]))
                        .arg(static_cast<unsigned char>(rdata[1]))
                        .arg(static_cast<unsigned char>(rdata[2]))
                        .arg(static_cast<unsigned char>(rdata[3]));
      return true;
    }
  }
  return false;
}

}  // namespace lk
