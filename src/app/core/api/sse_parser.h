#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>

#include <cstdint>
#include <functional>

#include "core/http/recoverable_error.h"

namespace lk {

// The event stream's body was not valid UTF-8.
class SseDecodeError : public RecoverableError {
public:
  using RecoverableError::RecoverableError;
};

// Turns the body of the NAS event stream into event objects, chunk by chunk.
//
// The stream's own rules, which differ from a stock server-sent-events parser:
// every line is trimmed; a later "data:" line replaces the pending data (no
// joining); a blank line ends the event, which is emitted only when it is a JSON
// object; data still pending when the body ends is dropped. Lines end at LF, CR or
// CR LF, also when a CR LF pair is split between chunks. An event (all of its lines)
// longer than kMaxEventBytes is dropped like any bad event: the rest of it up to the
// next blank line is skipped without being kept.
class SseParser {
public:
  static constexpr qsizetype kMaxEventBytes = 1 << 20;
  // Gets each event; answers false to stop at once (the rest of the chunk is dropped).
  using Sink = std::function<bool(const QJsonObject& event)>;

  // Throws SseDecodeError on malformed UTF-8; the parser is unusable afterwards.
  void feed(QByteArrayView chunk, const Sink& sink);
  // The body ended: drops pending data; a UTF-8 sequence cut short there is malformed.
  void finish();

  std::uint64_t droppedOversized() const { return droppedOversized_; }
  // Memory held for partial lines and pending data.
  qsizetype bufferedBytes() const { return line_.capacity() + pending_.capacity(); }

private:
  void validate(QByteArrayView chunk);
  // Returns false when the sink asked to stop.
  bool endLine(const Sink& sink);
  void startDiscarding();

  QByteArray line_;
  QByteArray pending_;
  qsizetype eventBytes_ = 0;  // bytes of the event so far, line ends included
  bool skipLf_ = false;       // the last line ended with CR: a leading LF belongs to it
  bool discarding_ = false;   // inside an oversized event
  bool discardLineHasText_ = false;
  // UTF-8 validation state across chunks.
  int utf8Remaining_ = 0;
  unsigned char utf8Low_ = 0x80;
  unsigned char utf8High_ = 0xBF;
  std::uint64_t droppedOversized_ = 0;
};

}  // namespace lk
