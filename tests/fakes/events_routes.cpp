/*
 * Holds open the event streams of a fake NAS and writes test events to them. The route handler
 * authenticates, sends the head, files the stream in an EventStreams object attached to the NAS
 * and returns, so a stream outlives its handler. The push, end and drop functions then work on a
 * snapshot of that list taken by live().
 */
#include "fakes/events_routes.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "fakes/fake_nas.h"

namespace lk::fakes {
namespace {

// Shared between the stream handlers and the test's thread, so the list is touched under the
// mutex. Holding the streams here is what keeps them after their handler returns.
struct EventStreams {
  std::mutex mutex;
  std::vector<std::shared_ptr<ResponseStream>> open;

  // The open streams, forgetting the closed ones.
  std::vector<std::shared_ptr<ResponseStream>> live() {
    // Returns a copy, so callers write or close without the lock; a write that waits for a slow
    // client does not block a new stream from joining.
    std::lock_guard lock(mutex);
    open.erase(std::remove_if(open.begin(), open.end(), [](const auto& s) { return s->closed(); }), open.end());
    return open;
  }
};

}  // namespace

void installEventRoutes(FakeNas& nas) {
  FakeNas* owner = &nas;
  nas.server().routeStream(
      "GET", "/api/v1/events", [owner](const HttpRequest& request, std::shared_ptr<ResponseStream> stream) {
        // routeStream() has no bearer check of its own, so a refusal is written by hand. Its
        // Content-Length keeps the body from being sent chunked.
        if (!owner->authenticate(request)) {
          const HttpResponse refusal = owner->authFailure(request);
          HeaderList headers = refusal.headers;
          headers.emplace_back("Content-Length", std::to_string(refusal.body.size()));
          stream->sendHead(refusal.status, headers);
          stream->write(refusal.body);
          stream->close();
          return;
        }
        // The head goes out before the stream joins the list, so an event pushed at once cannot
        // get ahead of it.
        stream->sendHead(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
        auto& streams = owner->extension<EventStreams>();
        std::lock_guard lock(streams.mutex);
        streams.open.push_back(std::move(stream));
      });
}

// Text goes out unframed, which lets a test send comments, broken events or half an event.
int pushEventText(FakeNas& nas, const std::string& text) {
  int written = 0;
  for (const auto& stream : nas.extension<EventStreams>().live())
    if (stream->write(text)) ++written;
  return written;
}

// dump() without indentation puts the JSON on one line and escapes line breaks inside strings, so
// one data line holds it.
int pushEvent(FakeNas& nas, const nlohmann::json& event) {
  return pushEventText(nas, "data: " + event.dump() + "\n\n");
}

int pushAlertEvent(FakeNas& nas, const std::string& message, const std::string& severity) {
  nlohmann::json data = {{"message", message}};
  if (!severity.empty()) data["severity"] = severity;
  return pushEvent(nas, {{"type", "alert:new"}, {"data", data}});
}

int pushFileEvent(FakeNas& nas, const std::string& type, const std::string& newName) {
  return pushEvent(nas, {{"type", type}, {"data", {{"new_name", newName}}}});
}

// A clean end closes the body properly, while dropEventStreams() breaks the connection without
// that end, so a client can tell them apart.
void endEventStreams(FakeNas& nas) {
  for (const auto& stream : nas.extension<EventStreams>().live()) stream->close();
}

void dropEventStreams(FakeNas& nas) {
  for (const auto& stream : nas.extension<EventStreams>().live()) stream->abort();
}

int openEventStreams(FakeNas& nas) { return static_cast<int>(nas.extension<EventStreams>().live().size()); }

}  // namespace lk::fakes
