/*
 * Checks the parser with plain byte strings, no network. One recorded body is parsed whole, cut at
 * every position, byte by byte and in random pieces, and must give the same events each time, so
 * state lost between chunks shows up as a difference. Further tests cover single line rules,
 * malformed UTF-8, the size limit and a sink that stops.
 */
#include "core/api/sse_parser.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace lk {
namespace {

using Events = std::vector<QString>;

// QJsonObject keeps its keys sorted, so the text does not depend on the order in the input;
// expected strings must have "data" before "type".
QString compact(const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// Feeds the chunks in order and returns the events as compact JSON.
Events parse(const std::vector<QByteArray>& chunks, SseParser* parserOut = nullptr) {
  SseParser local;
  SseParser& parser = parserOut ? *parserOut : local;
  Events events;
  for (const QByteArray& chunk : chunks)
    parser.feed(chunk, [&](const QJsonObject& e) {
      events.push_back(compact(e));
      return true;
    });
  parser.finish();
  return events;
}

Events parseWhole(const QByteArray& body) { return parse({body}); }

// A recorded stream with every kind of line the NAS and proxies produce, CR, LF and
// CR LF line ends, multi-byte characters and white-space padding.
const QByteArray kRecorded =
    "\n"  // blank line at the start
    ": keep-alive comment\r\n"
    "event: file\r\n"
    "id: 1\r\n"
    "data: {\"type\":\"file:created\",\"data\":{\"name\":\"r\xC3\xA9sum\xC3\xA9.pdf\"}}\r\n"
    "\r\n"
    "\r\n"  // two blank lines in a row
    "data: {\"type\":\"ignored\"}\n"
    "data: {\"type\":\"drive:connected\",\"data\":{\"drive_id\":\"d1\"}}\n"  // replaces the first
    "\n"
    "   data:   {\"type\":\"alert:new\",\"message\":\"\xF0\x9F\x98\x80 hot\"}   \r"
    "\r"
    "data: [1,2,3]\n\n"  // not an object
    "data: {broken\n\n"  // not JSON
    "retry: 1000\n"
    "data:\xC2\xA0{\"type\":\"acl:changed\",\"data\":{\"folder_id\":\"f\"}}\xC2\xA0\n"  // NBSP padding
    "\xC2\xA0\n"                                                                        // a line of only NBSP is blank
    "data: {\"type\":\"sync:conflict\",\"data\":{\"sync_folder_id\":\"s\"}}\r\n\r\n"
    "data: {\"type\":\"never\"}\n";  // pending at the end: dropped

Events recordedEvents() {
  return {
      QString::fromUtf8("{\"data\":{\"name\":\"r\xC3\xA9sum\xC3\xA9.pdf\"},\"type\":\"file:created\"}"),
      "{\"data\":{\"drive_id\":\"d1\"},\"type\":\"drive:connected\"}",
      QString::fromUtf8("{\"message\":\"\xF0\x9F\x98\x80 hot\",\"type\":\"alert:new\"}"),
      "{\"data\":{\"folder_id\":\"f\"},\"type\":\"acl:changed\"}",
      "{\"data\":{\"sync_folder_id\":\"s\"},\"type\":\"sync:conflict\"}",
  };
}

TEST(SseParser, RecordedStreamGivesTheExpectedEvents) { EXPECT_EQ(parseWhole(kRecorded), recordedEvents()); }

TEST(SseParser, EverySplitIntoTwoChunksGivesTheSameEvents) {
  // Both ends are included, so an empty first and an empty second chunk are tried too, along with
  // cuts inside a character and between CR and LF.
  for (qsizetype k = 0; k <= kRecorded.size(); ++k)
    ASSERT_EQ(parse({kRecorded.left(k), kRecorded.mid(k)}), recordedEvents()) << "split at " << k;
}

TEST(SseParser, OneByteChunksAndRandomSplitsGiveTheSameEvents) {
  std::vector<QByteArray> bytes;
  for (char c : kRecorded) bytes.emplace_back(1, c);
  EXPECT_EQ(parse(bytes), recordedEvents());

  // A fixed seed draws the same lengths on each run of a build, so a failing round can be
  // repeated.
  std::mt19937 random(20261219);
  for (int round = 0; round < 300; ++round) {
    std::vector<QByteArray> chunks;
    qsizetype at = 0;
    while (at < kRecorded.size()) {
      // Length 0 gives empty chunks, which must leave a pending CR or half a character as it was.
      const qsizetype len = std::uniform_int_distribution<qsizetype>(0, 40)(random);
      chunks.push_back(kRecorded.mid(at, len));
      at += len;
    }
    ASSERT_EQ(parse(chunks), recordedEvents()) << "round " << round;
  }
}

TEST(SseParser, LineRules) {
  struct Case {
    const char* name;
    QByteArray body;
    Events expected;
  };
  // In the case of lines that are not joined, {"a": is replaced by 1}, which is not JSON, so the
  // blank line emits nothing.
  const Case cases[] = {
      {"event line, data line, blank line",
       "event: x\ndata: {\"type\":\"file:created\"}\n\n",
       {"{\"type\":\"file:created\"}"}},
      {"a JSON list is dropped", "data: [1]\n\n", {}},
      {"unparsable text is dropped", "data: nope\n\n", {}},
      {"a JSON text or number is dropped", "data: \"x\"\n\ndata: 4\n\n", {}},
      {"second data line wins", "data: {\"a\":1}\ndata: {\"b\":2}\n\n", {"{\"b\":2}"}},
      {"data lines are not joined", "data: {\"a\":\ndata: 1}\n\n", {}},
      {"blank lines alone emit nothing", "\n\n\r\n\r\r\n", {}},
      {"data without a space", "data:{\"a\":1}\n\n", {"{\"a\":1}"}},
      {"an empty data line is no data", "data:\n\n", {}},
      {"DATA is not data", "DATA: {\"a\":1}\n\n", {}},
      {"pending data at the end is dropped", "data: {\"a\":1}\n", {}},
      {"data is cleared after the event", "data: {\"a\":1}\n\n\n", {"{\"a\":1}"}},
      {"other keys pass untouched",
       "data: {\"type\":\"x\",\"extra\":[1,{\"k\":null}]}\n\n",
       {"{\"extra\":[1,{\"k\":null}],\"type\":\"x\"}"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseWhole(c.body), c.expected) << c.name;
}

TEST(SseParser, MalformedUtf8FailsButSplitCharactersDoNot) {
  // "é" split between two chunks is fine.
  EXPECT_EQ(parse({"data: {\"n\":\"\xC3", "\xA9\"}\n\n"}), Events{QString::fromUtf8("{\"n\":\"\xC3\xA9\"}")});
  // Several checks are hit: 28 is below the continuation range, C0 and FF are no lead bytes, A0 is
  // above the 9F allowed after ED, and 90 above the 8F allowed after F4.
  const QByteArray bad[] = {
      "data: {\"n\":\"\xC3\x28\"}\n\n",  // a lead byte without continuation
      "data: \xC0\xAF\n\n",              // overlong
      "data: \xED\xA0\x80\n\n",          // a surrogate
      "data: \xF4\x90\x80\x80\n\n",      // above U+10FFFF
      "data: \xFF\n\n",
  };
  for (const QByteArray& body : bad) EXPECT_THROW(parseWhole(body), SseDecodeError) << body.toHex().toStdString();
  // A character cut off by the end of the body.
  EXPECT_THROW(parse({"data: {}\n\n\xE2\x82"}), SseDecodeError);
}

TEST(SseParser, OversizedEventIsDroppedAndReadingGoesOn) {
  const QByteArray big(SseParser::kMaxEventBytes + 10, 'x');
  SseParser parser;
  std::vector<QByteArray> chunks;
  chunks.push_back("data: {\"type\":\"first\"}\n\n");
  chunks.push_back("data: {\"huge\":\"");
  // Pieces of 65,536 bytes: with the 15 bytes already in the line, the sixteenth makes 1,048,591,
  // over the limit of 1,048,576, and the skipping begins there.
  for (qsizetype at = 0; at < big.size(); at += 64 * 1024) chunks.push_back(big.mid(at, 64 * 1024));
  chunks.push_back("\"}\n");
  // Still part of the dropped event, since no blank line has come; the CR LF after it ends the
  // skipping.
  chunks.push_back("data: {\"type\":\"inside the dropped event\"}\n");
  chunks.push_back("\r\n");
  chunks.push_back("data: {\"type\":\"next\"}\n\n");
  EXPECT_EQ(parse(chunks, &parser), (Events{"{\"type\":\"first\"}", "{\"type\":\"next\"}"}));
  EXPECT_EQ(parser.droppedOversized(), 1u);

  // Many small lines add up too; nothing grows without bound meanwhile.
  SseParser lines;
  Events events;
  const QByteArray comment = ": " + QByteArray(1000, 'c') + "\n";
  // Each line counts 1,003 bytes, so 1,045 lines make 1,048,135 and the next one passes the limit.
  // The lines after that are skipped without a second count in droppedOversized().
  for (int i = 0; i < 4000; ++i) {
    lines.feed(comment, [&](const QJsonObject& e) {
      events.push_back(compact(e));
      return true;
    });
    ASSERT_LE(lines.bufferedBytes(), 2 * SseParser::kMaxEventBytes);
  }
  // The first data line still belongs to the dropped event, and the blank line after it only ends
  // the skipping; b is the first event read.
  lines.feed("data: {\"a\":1}\n\ndata: {\"b\":2}\n\n", [&](const QJsonObject& e) {
    events.push_back(compact(e));
    return true;
  });
  EXPECT_EQ(events, Events{"{\"b\":2}"});
  EXPECT_EQ(lines.droppedOversized(), 1u);
}

TEST(SseParser, SinkCanStopReading) {
  SseParser parser;
  int seen = 0;
  // Both events are in one chunk: the false answer makes feed() return before the second is read.
  parser.feed("data: {\"a\":1}\n\ndata: {\"b\":2}\n\n", [&](const QJsonObject&) {
    ++seen;
    return false;
  });
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace lk
