#pragma once

// The NAS's answer to an access request (POST /api/v1/device/approve-access
// {request_id, approved}, bearer-checked; every answer is recorded in order) and the
// control route that pushes any event on the open event streams of a running fake:
//   POST /__control/nas/events  {"type": text, "data": ...}  -> {"streams": n}
// (400 unless the body is a JSON object with a text "type").

#include <mutex>
#include <string>
#include <vector>

namespace lk::fakes {

class FakeNas;

struct AccessAnswer {
  std::string requestId;
  bool approved = false;
};

struct AdminNasState {
  std::mutex mutex;
  std::vector<AccessAnswer> answers;
};

// Idempotent per NAS; installs the event-control route too.
void installAdminRoutes(FakeNas& nas);
void installEventControlRoute(FakeNas& nas);
AdminNasState& adminState(FakeNas& nas);
// The recorded answers (a copy).
std::vector<AccessAnswer> accessAnswers(FakeNas& nas);

}  // namespace lk::fakes
