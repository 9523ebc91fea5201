// The NAS event stream: a recorded stream of 100,000 events through the parser and
// the dispatch, against reading the same bytes (copying each chunk and finding its
// line ends) as the reference.
#include <QCoreApplication>
#include <QJsonObject>

#include <cstring>

#include "bench_support.h"
#include "core/api/realtime_dispatcher.h"
#include "core/api/realtime_signals.h"
#include "core/api/sse_parser.h"

namespace {

constexpr int kEvents = 100000;
// Both sides walk the stream in these steps, which ignore event borders, so the parser has to
// carry a partial line from one feed to the next.
constexpr qsizetype kChunk = 16 * 1024;

QByteArray recordedStream() {
  static const char* const kTypes[] = {
      "file:created",          "file:moved",       "drive:connected",     "acl:changed",
      "album_import:progress", "update:available", "sync:folder_updated", "alert:new"};
  QByteArray stream;
  for (int i = 0; i < kEvents; ++i) {
    if (i % 10 == 0) stream += ": keep-alive\n";
    // Fields end in LF but the data line and the blank line after it in CRLF, so both endings are
    // parsed. Each é is two UTF-8 bytes that a chunk border may split.
    stream += "event: change\nid: " + QByteArray::number(i) + "\ndata: {\"type\":\"" + kTypes[i % 8] +
              "\",\"data\":{\"file_id\":\"f-" + QByteArray::number(i) + "\",\"name\":\"r\xC3\xA9sum\xC3\xA9 " +
              QByteArray::number(i) + ".pdf\",\"drive_id\":\"d1\"}," +
              "\"timestamp\":\"2026-01-02T03:04:05Z\"}\r\n\r\n";
  }
  return stream;
}

void BM_EventStream(benchmark::State& state) {
  const QByteArray stream = recordedStream();
  lk::RealtimeSignals counters;
  lk::RealtimeDispatcher dispatcher(counters);
  long events = 0;
  long lineEnds = 0;
  QByteArray copy(kChunk, '\0');
  lk::bench::reportRatio(
      state,
      [&] {
        // A new parser for each pass keeps leftover state out of the next one; the dispatcher and
        // its signals are shared by all passes.
        lk::SseParser parser;
        const auto sink = [&](const QJsonObject& event) {
          dispatcher.dispatch(event);
          ++events;
          return true;
        };
        for (qsizetype at = 0; at < stream.size(); at += kChunk)
          parser.feed(QByteArrayView(stream).sliced(at, std::min(kChunk, stream.size() - at)), sink);
        parser.finish();
      },
      [&] {
        for (qsizetype at = 0; at < stream.size(); at += kChunk) {
          const qsizetype n = std::min(kChunk, stream.size() - at);
          std::memcpy(copy.data(), stream.constData() + at, static_cast<size_t>(n));
          // The search is bounded by n, not the buffer size, so a short last chunk does not count
          // stale bytes from the one before. A null from memchr ends the loop.
          for (const char* p = copy.constData();
               (p = static_cast<const char*>(std::memchr(p, '\n', copy.constData() + n - p))); ++p)
            ++lineEnds;
        }
      });
  benchmark::DoNotOptimize(events);
  benchmark::DoNotOptimize(lineEnds);
  // reportRatio must have run first: ours_us is the mean time of one pass over the whole stream,
  // so 500,000 gives 0.5 s and 200,000 events per second.
  const double seconds = state.counters["ours_us"] / 1e6;
  state.counters["events_per_s"] = seconds > 0 ? kEvents / seconds : 0;
  state.counters["stream_MiB"] = static_cast<double>(stream.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_EventStream)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
