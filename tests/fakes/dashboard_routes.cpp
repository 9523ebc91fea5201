/*
 * Serves the fake NAS's vitals. Each read takes the planted body, the producer and its read number
 * under one lock, then answers with the body or with the producer's JSON; tests steer this through
 * the shared state, before or after the route is installed.
 */
#include "fakes/dashboard_routes.h"

#include "fakes/fake_nas.h"

namespace lk::fakes {

// Plausible values for a NAS run by hand: a warm CPU, half the memory in use, about
// 2 Mbps in and 0.5 Mbps out at the dashboard's 5 s poll.
nlohmann::ordered_json madeUpVitals(const NasState& state, int64_t reads) {
  nlohmann::ordered_json drives = nlohmann::ordered_json::array();
  for (const NasDrive& d : state.drives) {
    nlohmann::ordered_json drive;
    drive["DeviceName"] = d.name;
    drive["Label"] = d.label;
    drive["MountPath"] = d.mountPath;
    drive["TotalBytes"] = d.totalBytes;
    drive["UsedBytes"] = d.usedBytes;
    drive["SmartStatus"] = d.smartStatus;
    drive["Filesystem"] = "ext4";
    drive["IsRemovable"] = d.isRemovable;
    drive["IsReadOnly"] = d.readOnly;
    drive["Unreadable"] = false;
    drives.push_back(std::move(drive));
  }
  nlohmann::ordered_json body;
  body["CPUTempC"] = 52.5;
  // Counters grow linearly with the read number: 1,250,000 bytes per 5 s is 250,000 bytes/s, or 2
  // Mbps, and 312,500 bytes give 0.5 Mbps.
  body["NetRxBytes"] = 1'000'000'000 + reads * 1'250'000;
  body["NetTxBytes"] = 400'000'000 + reads * 312'500;
  body["UptimeSeconds"] = 3 * 86400 + 4 * 3600 + reads * 5;
  body["MemTotal"] = int64_t{8} << 30;
  body["MemUsed"] = int64_t{4} << 30;
  body["Drives"] = std::move(drives);
  return body;
}

DashboardVitalsState& dashboardVitals(FakeNas& nas) { return nas.extension<DashboardVitalsState>(); }

void setVitalsBody(FakeNas& nas, std::string body) {
  DashboardVitalsState& st = dashboardVitals(nas);
  std::lock_guard lock(st.mutex);
  st.body = std::move(body);
}

void installDashboardRoutes(FakeNas& nas) {
  DashboardVitalsState& st = dashboardVitals(nas);
  {
    // Test and set happen under one lock, so a second or concurrent call returns without
    // registering the route again.
    std::lock_guard lock(st.mutex);
    if (st.installed) return;
    st.installed = true;
  }
  nas.routeAuthed("GET", "/api/v1/dashboard/vitals", [&nas, &st](const HttpRequest&, const std::string&) {
    std::optional<std::string> body;
    std::function<nlohmann::ordered_json(const NasState&, int64_t)> produce;
    int64_t reads = 0;
    {
      std::lock_guard lock(st.mutex);
      body = st.body;
      produce = st.produce ? st.produce : madeUpVitals;
      // Counted even when a planted body goes out, so made-up counters resume further on once the
      // body is reset.
      reads = st.reads++;
    }
    // Runs after the vitals lock is released, so a producer may itself use dashboardVitals() and
    // its mutex.
    if (!body) body = nas.withState([&produce, reads](const NasState& s) { return produce(s, reads).dump(); });
    return HttpResponse::text(200, *body, "application/json");
  });
}

}  // namespace lk::fakes
