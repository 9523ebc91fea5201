/*
 * Cuts the body into lines and lines into events, while chunks may break anywhere, even inside a
 * character or between CR and LF. feed() first checks the whole chunk as UTF-8, then gathers bytes
 * in line_ until a line end and hands the line to endLine(), which sets the pending data or, at a
 * blank line, emits it. Once an event grows past the limit, feed() skips lines itself until a
 * blank one. The fields carry this state from one chunk to the next.
 */
#include "core/api/sse_parser.h"

#include <cstring>

#include "core/utils/json/json_read.h"

namespace lk {
namespace {

bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Length of the Unicode white space (as String.trim of the NAS's reference client
// knows it) that starts at p, or 0. The input is valid UTF-8.
int spaceAt(const unsigned char* p, qsizetype left) {
  if (left >= 1 && isAsciiSpace(p[0])) return 1;
  if (left >= 2 && p[0] == 0xC2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;
  if (left < 3) return 0;
  const unsigned a = p[0], b = p[1], c = p[2];
  if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;  // U+1680
  // U+2000-U+200A, U+2028, U+2029, U+202F
  if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF)) return 3;
  if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;  // U+205F
  if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;  // U+3000
  if (a == 0xEF && b == 0xBB && c == 0xBF) return 3;  // U+FEFF
  return 0;
}

// Length of the white space that ends at end (exclusive), or 0.
int spaceBefore(const unsigned char* begin, const unsigned char* end) {
  const qsizetype size = end - begin;
  if (size >= 1 && isAsciiSpace(end[-1])) return 1;
  // The exact length matters: a result of 1 here would mean a space at end - 2, not one that
  // reaches up to end.
  if (size >= 2 && spaceAt(end - 2, 2) == 2) return 2;
  if (size >= 3 && spaceAt(end - 3, 3) == 3) return 3;
  return 0;
}

QByteArrayView trimmed(QByteArrayView text) {
  auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  auto* end = begin + text.size();
  while (begin < end) {
    const int n = spaceAt(begin, end - begin);
    if (n == 0) break;
    begin += n;
  }
  while (end > begin) {
    const int n = spaceBefore(begin, end);
    if (n == 0) break;
    end -= n;
  }
  return QByteArrayView(reinterpret_cast<const char*>(begin), end - begin);
}

const char* findLineEnd(const char* from, const char* to) {
  for (const char* p = from; p < to; ++p)
    if (*p == '\n' || *p == '\r') return p;
  return nullptr;
}

}  // namespace

void SseParser::validate(QByteArrayView chunk) {
  auto* p = reinterpret_cast<const unsigned char*>(chunk.data());
  auto* end = p + chunk.size();
  while (p < end) {
    const unsigned char b = *p++;
    if (utf8Remaining_ == 0) {
      if (b < 0x80) continue;
      // Bounds for the next byte. Only the second byte of a character can have narrower ones, so
      // they go back to 80-BF after each continuation byte. After E0, for example, the second byte
      // must be A0-BF.
      utf8Low_ = 0x80;
      utf8High_ = 0xBF;
      if (b >= 0xC2 && b <= 0xDF) {
        utf8Remaining_ = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        utf8Remaining_ = 2;
        if (b == 0xE0) utf8Low_ = 0xA0;   // no overlong forms
        if (b == 0xED) utf8High_ = 0x9F;  // no surrogates
      } else if (b >= 0xF0 && b <= 0xF4) {
        utf8Remaining_ = 3;
        if (b == 0xF0) utf8Low_ = 0x90;
        if (b == 0xF4) utf8High_ = 0x8F;  // nothing above U+10FFFF
      } else {
        throw SseDecodeError(std::string("the event stream is not valid UTF-8"));
      }
    } else {
      if (b < utf8Low_ || b > utf8High_) throw SseDecodeError(std::string("the event stream is not valid UTF-8"));
      --utf8Remaining_;
      utf8Low_ = 0x80;
      utf8High_ = 0xBF;
    }
  }
}

void SseParser::startDiscarding() {
  discarding_ = true;
  // The line that broke the limit counts as text, so its own end cannot be taken for the blank
  // line that ends the event.
  discardLineHasText_ = true;
  line_.resize(0);
  pending_.clear();
  ++droppedOversized_;
}

bool SseParser::endLine(const Sink& sink) {
  const QByteArrayView line = trimmed(line_);
  bool keepGoing = true;
  if (line.isEmpty()) {
    eventBytes_ = 0;
    if (!pending_.isEmpty()) {
      const std::optional<QJsonObject> event = json_read::parseObject(pending_);
      pending_.clear();
      if (event) keepGoing = sink(*event);
    }
  } else if (line.startsWith("data:")) {
    // Copied, because line is a view into line_, which is emptied below. A bare "data:" leaves
    // nothing pending, so its blank line emits nothing.
    pending_ = trimmed(line.sliced(5)).toByteArray();
  }
  line_.resize(0);
  return keepGoing;
}

void SseParser::feed(QByteArrayView chunk, const Sink& sink) {
  validate(chunk);
  const char* p = chunk.data();
  const char* const end = p + chunk.size();
  if (p < end && skipLf_) {
    skipLf_ = false;
    if (*p == '\n') ++p;
  }
  while (p < end) {
    const char* lineEnd = findLineEnd(p, end);
    const char* stop = lineEnd ? lineEnd : end;

    if (discarding_) {
      // Only enough of each line is kept to tell a blank line from text.
      for (const char* q = p; q < stop && !discardLineHasText_; ++q) {
        if (!isAsciiSpace(static_cast<unsigned char>(*q))) {
          // Bytes of wider spaces such as NBSP are kept for trimmed() to judge; the 17th kept byte
          // settles the line as text.
          line_.append(*q);
          if (line_.size() > 16) discardLineHasText_ = true;
        }
      }
    } else {
      line_.append(p, stop - p);
      if (eventBytes_ + line_.size() > kMaxEventBytes) startDiscarding();
    }
    if (!lineEnd) break;

    p = lineEnd + 1;
    if (*lineEnd == '\r') {
      if (p < end) {
        if (*p == '\n') ++p;
      } else {
        // Whether an LF follows is not known yet. Taken as a line of its own, it would be blank
        // and end the event early.
        skipLf_ = true;
      }
    }

    if (discarding_) {
      const bool blank = !discardLineHasText_ && trimmed(line_).isEmpty();
      line_.resize(0);
      discardLineHasText_ = false;
      if (blank) {
        discarding_ = false;
        eventBytes_ = 0;
      }
      continue;
    }
    // Counted before endLine() empties line_; a blank line then sets the count to 0. "data: {}"
    // adds 8 + 1 = 9, and a CR LF also counts as 1.
    eventBytes_ += line_.size() + 1;
    if (!endLine(sink)) return;
  }
}

void SseParser::finish() {
  // Read before the reset below, which would hide a character still short of bytes.
  const bool cutShort = utf8Remaining_ > 0;
  line_.clear();
  pending_.clear();
  eventBytes_ = 0;
  discarding_ = false;
  skipLf_ = false;
  utf8Remaining_ = 0;
  if (cutShort) throw SseDecodeError(std::string("the event stream ended inside a UTF-8 sequence"));
}

}  // namespace lk
