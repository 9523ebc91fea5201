#pragma once

// The NAS event stream for the fakes: GET /api/v1/events with the bearer check,
// answered as text/event-stream and kept open until the test ends it. Tests write to
// every open stream.

#include <string>

#include <nlohmann/json.hpp>

namespace lk::fakes {

class FakeNas;

void installEventRoutes(FakeNas& nas);

// Writes raw text to every open event stream; returns how many streams got it.
int pushEventText(FakeNas& nas, const std::string& text);
// One event, framed as "data: <json>" and a blank line.
int pushEvent(FakeNas& nas, const nlohmann::json& event);
// The events the notification list turns into rows: "alert:new" with its message
// (and severity when given), and a "file:" event of that type with its new name.
int pushAlertEvent(FakeNas& nas, const std::string& message, const std::string& severity = {});
int pushFileEvent(FakeNas& nas, const std::string& type, const std::string& newName);
// Ends every open stream cleanly.
void endEventStreams(FakeNas& nas);
// Drops every open stream's connection mid-answer.
void dropEventStreams(FakeNas& nas);
// Streams still open (ones the client left are not counted).
int openEventStreams(FakeNas& nas);

}  // namespace lk::fakes
