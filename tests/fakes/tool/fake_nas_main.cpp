// fake-nas: serves fake NAS devices and the fake cloud on loopback for running the
// application by hand (scripts/run-app) and for tests of the tool itself.
//
//   fake-nas [--host 127.0.0.1] [--nas N] [--port P] [--tls] [--env-file PATH]
//            [--demo-passphrase TEXT [--demo-phone-recovery]]
//
// NAS devices listen on the NAS ports from P (default 7070) on, skipping taken ones;
// the cloud on an ephemeral port. Runs until SIGINT or SIGTERM. With
// --demo-passphrase the first NAS has encryption set up for that passphrase and an
// encrypted folder (scripts/run-app passes LARKSPEN_FAKE_NAS_ARGS on); with
// --demo-phone-recovery as well, phone recovery is on for it (both halves stored).

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>

#include "fakes/acl_routes.h"
#include "fakes/admin_routes.h"
#include "fakes/album_import_routes.h"
#include "fakes/backup_admin_routes.h"
#include "fakes/bugreport_admin_routes.h"
#include "fakes/bugreport_routes.h"
#include "fakes/public_share_routes.h"
#include "fakes/cloud_otp_routes.h"
#include "fakes/cloud_routes.h"
#include "fakes/dashboard_routes.h"
#include "fakes/reports_routes.h"
#include "fakes/data_plane_routes.h"
#include "fakes/demo_share_routes.h"
#include "fakes/share_viewer_routes.h"
#include "fakes/e2ee_routes.h"
#include "fakes/events_routes.h"
#include "fakes/fake_cloud.h"
#include "fakes/fake_identity.h"
#include "fakes/file_api_routes.h"
#include "fakes/member_admin_routes.h"
#include "fakes/fake_nas.h"
#include "fakes/nas_auth_routes.h"
#include "fakes/notification_routes.h"
#include "fakes/phone_backup_routes.h"
#include "fakes/pool_files_routes.h"
#include "fakes/push_token_routes.h"
#include "fakes/release_feed_routes.h"
#include "fakes/settings_routes.h"
#include "fakes/studio_profile_routes.h"
#include "fakes/rename_routes.h"
#include "fakes/sso_routes.h"
#include "fakes/sync_routes.h"
#include "fakes/tile_routes.h"
#include "fakes/trash_on_delete.h"
#include "fakes/web_login_routes.h"
#include "fakes/demo_files.h"
#include "fakes/update_routes.h"
#include "fakes/upload_routes.h"
#include "fakes/tool/demo_encryption.h"
#include "fakes/tool/demo_notifications.h"
#include "fakes/tool/demo_sharing.h"
#include "fakes/tool/demo_sync.h"
#include "fakes/tool/demo_trash.h"
#include "fakes/tool/demo_unclaimed.h"
#include "fakes/tool/demo_member_nas.h"
#include "fakes/membership_routes.h"
#include "fakes/tool/demo_vitals.h"

namespace {

struct Args {
  std::string host = "127.0.0.1";
  int nasCount = 1;
  int port = 7070;
  bool tls = false;
  std::string envFile;
  std::string demoPassphrase;  // empty: no key record
  bool demoPhoneRecovery = false;
  bool unclaimedLocal = false;  // this computer's NAS, unclaimed, on the first port
  bool memberNas = false;       // a second NAS on the demo card, the demo user a member
};

[[noreturn]] void usage(int code) {
  std::fprintf(code ? stderr : stdout,
               "usage: fake-nas [--host 127.x.y.z] [--nas N] [--port P] [--tls] [--env-file PATH]\n"
               "                [--demo-passphrase TEXT [--demo-phone-recovery]] [--unclaimed-local]\n"
               "                [--member-nas]\n");
  std::exit(code);
}

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage(2);
      return argv[++i];
    };
    if (arg == "--host")
      a.host = next();
    else if (arg == "--nas")
      a.nasCount = std::atoi(next().c_str());
    else if (arg == "--port")
      a.port = std::atoi(next().c_str());
    else if (arg == "--tls")
      a.tls = true;
    else if (arg == "--env-file")
      a.envFile = next();
    else if (arg == "--demo-passphrase")
      a.demoPassphrase = next();
    else if (arg == "--demo-phone-recovery")
      a.demoPhoneRecovery = true;
    else if (arg == "--unclaimed-local")
      a.unclaimedLocal = true;
    else if (arg == "--member-nas")
      a.memberNas = true;
    else if (arg == "--help" || arg == "-h")
      usage(0);
    else
      usage(2);
  }
  if (a.nasCount < 0 || a.nasCount > 10 || a.port < 0 || a.port > 65535) usage(2);
  if (a.demoPhoneRecovery && a.demoPassphrase.empty()) {
    std::fprintf(stderr, "fake-nas: --demo-phone-recovery needs --demo-passphrase\n");
    usage(2);
  }
  if (!a.demoPassphrase.empty()) {
    if (auto problem = lk::fakes::demoPassphraseProblem(a.demoPassphrase)) {
      std::fprintf(stderr, "fake-nas: %s\n", problem->c_str());
      usage(2);
    }
  }
  return a;
}

// Written beside the target and renamed over it, so a reader never sees half a file.
bool writeEnvFile(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::unique_ptr<lk::fakes::FakeNas> startNas(const Args& a, int& nextPort, int index) {
  lk::fakes::FakeNas::Options o;
  o.host = a.host;
  o.tls = a.tls;
  o.deviceId = "fake-nas-" + std::to_string(index + 1);
  o.name = index == 0 ? "Fake NAS" : "Fake NAS " + std::to_string(index + 1);
  if (a.port == 0) return std::make_unique<lk::fakes::FakeNas>(o);
  // The client scans ten ports from the first; a taken one is skipped.
  for (; nextPort <= std::min(a.port + 9, 65535); ++nextPort) {
    o.port = static_cast<uint16_t>(nextPort);
    try {
      auto nas = std::make_unique<lk::fakes::FakeNas>(o);
      ++nextPort;
      return nas;
    } catch (const std::runtime_error&) {
    }
  }
  throw std::runtime_error("no free port for a fake NAS from " + std::to_string(a.port));
}

// run-app sources the file: a value with spaces or quotes goes in single quotes.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The connection profile's tunnel block: what the share dialog builds links on.
void setDemoTunnel(lk::fakes::FakeNas& nas, bool tls) {
  nlohmann::json profile = lk::fakes::connectionProfileJson(nas);
  const std::string url =
      tls ? nas.baseUrl()
          : "https://" + nas.server().host() + ":" + std::to_string(lk::fakes::closedLoopbackPort(nas.server().host()));
  profile["cloudflare"] = {{"enabled", true}, {"url", url}, {"healthy", tls}};
  lk::fakes::DataPlaneNasState& st = lk::fakes::dataPlaneState(nas);
  std::lock_guard lock(st.mutex);
  st.connectionProfile = profile;
}

}  // namespace

int main(int argc, char** argv) {
  Args args = parse(argc, argv);

  // Block the stop signals before any server thread starts, then wait for them here.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::vector<std::unique_ptr<lk::fakes::FakeNas>> devices;
  std::unique_ptr<lk::fakes::FakeNas> unclaimedHere;
  std::unique_ptr<lk::fakes::FakeNas> memberNas;
  std::unique_ptr<lk::fakes::FakeCloud> cloud;
  std::unique_ptr<lk::fakes::FakeIdentity> identity;
  lk::fakes::DemoAccount demo;
  lk::fakes::DemoAccount newcomer;
  try {
    lk::fakes::requireLoopbackHost(args.host);
    int nextPort = args.port;
    // Where the client looks for this computer's NAS first: the unclaimed one.
    if (args.unclaimedLocal && args.port != 0)
      unclaimedHere = lk::fakes::startDemoUnclaimed(args.host, args.port, nextPort, args.tls);
    for (int i = 0; i < args.nasCount; ++i) {
      devices.push_back(startNas(args, nextPort, i));
      // A long run takes uploads of many GiB: the log keeps their heads, not their bytes.
      devices.back()->server().keepLoggedBodiesUpTo(64 * 1024);
      lk::fakes::installUploadRoutes(*devices.back());
      lk::fakes::installSignInControl(*devices.back());
      lk::fakes::installFileApiRoutes(*devices.back());
      lk::fakes::installNasAuthRoutes(*devices.back());
      lk::fakes::installEventRoutes(*devices.back());
      lk::fakes::installNotificationRoutes(*devices.back());  // notification history
      lk::fakes::installPushTokenRoutes(*devices.back());     // push-token registration
      lk::fakes::installPoolFilesRoutes(*devices.back());
      // The details panel's permissions section.
      lk::fakes::installAclRoutes(*devices.back());
      lk::fakes::installPublicShareRoutes(*devices.back());  // links, trash, invites, public share pages
      lk::fakes::sendDeletesToTrash(*devices.back());        // a delete goes to that trash, Undo restores it
      lk::fakes::installAlbumImportRoutes(*devices.back());
      lk::fakes::installSettingsRoutes(*devices.back());     // settings and administration
      lk::fakes::seedDemoCloudflareZones(*devices.back());   // the tunnel wizard's domains
      lk::fakes::seedDemoCustomDomain(*devices.back());      // a custom domain that goes live
      lk::fakes::installBackupAdminRoutes(*devices.back());  // the NAS's own backups, restore
      // Studio branding (GET and PUT /api/v1/studio-profile).
      lk::fakes::installStudioProfileRoutes(*devices.back());
      lk::fakes::installRenameRoutes(*devices.back());  // "Name your NAS"
      // Single sign-on: the secret is kept, never answered.
      lk::fakes::installSsoRoutes(*devices.back());
      // Leaving and resetting the NAS.
      lk::fakes::installMembershipRoutes(*devices.back());
      lk::fakes::installPhoneBackupRoutes(*devices.back());
      lk::fakes::installSyncRoutes(*devices.back());
      lk::fakes::installBugReportRoutes(*devices.back());  // uploaded bug reports
      // The administrators' report browser.
      lk::fakes::installBugReportAdminRoutes(*devices.back());
      lk::fakes::installDashboardRoutes(*devices.back());  // dashboard vitals
      // Usage reports and their CSV forms.
      lk::fakes::installReportsRoutes(*devices.back());
      // NAS software update; its status is set over /__control/nas/update/status.
      lk::fakes::installUpdateRoutes(*devices.back());
      // Access requests answered; any event pushed over POST /__control/nas/events.
      lk::fakes::installAdminRoutes(*devices.back());
      lk::fakes::installMemberAdminRoutes(*devices.back());  // invites, member removal and roles
    }
    cloud = std::make_unique<lk::fakes::FakeCloud>(lk::fakes::FakeCloud::Options{args.host, 0, args.tls});
    lk::fakes::installCloudRoutes(*cloud);
    lk::fakes::installCloudOtpRoutes(*cloud);
    for (auto& device : devices) lk::fakes::installE2eeRoutes(*device, cloud.get());  // encryption, phone recovery
    lk::fakes::installCloudBugReportRoutes(*cloud);
    lk::fakes::installReleaseFeedRoutes(*cloud);  // the phone application's release feed
    identity = std::make_unique<lk::fakes::FakeIdentity>(*cloud, args.host);
    // The second account belongs to no NAS: its sign-in lands on the discovery screen.
    const std::vector<std::string> emails = {"demo@larkspen.test", "newcomer@larkspen.test"};
    const auto accounts = lk::fakes::installWebLoginRoutes(*cloud, *identity, emails);
    demo = accounts.front();
    newcomer = accounts.back();
    // Map tiles of our own, so the photo map draws without reaching the internet.
    lk::fakes::installTileRoutes(cloud->server());
    // The demo user owns the first NAS, and the account card lists it as active: a
    // sign-in by hand reaches that NAS. A NAS names its owner's role "admin".
    if (!devices.empty()) {
      lk::fakes::FakeNas& first = *devices.front();
      lk::fakes::addMembership(first, demo.uid, demo.email, "admin");
      lk::fakes::markDemoClaimed(first, demo.email);  // claim information: the demo account's
      // Share links need a public base: a tunnel address on loopback (the NAS itself
      // when it speaks TLS, else a port nothing answers), listed before the card is.
      setDemoTunnel(first, args.tls);
      lk::fakes::seedDemoFiles(first);       // files screen: the demo account's files
      lk::fakes::seedDemoSync(first);        // sync screens: two enrolled folders
      lk::fakes::seedDemoTrash(first);       // trash screen: expiring and kept rows
      lk::fakes::seedDemoVitals(first);      // dashboard: vitals that move between polls
      lk::fakes::seedDemoAlbumShare(first);  // shared album: the link "/s/demo-album"
      lk::fakes::seedDemoFileShares(first);  // shared files: "/s/demo-text", "/s/demo-pdf"
      // "Save to my Larkspen" of "/s/demo-album": an album this NAS can import.
      lk::fakes::seedDemoAlbumImportSource(first);
      lk::fakes::seedDemoSharing(first);  // sharing screen: links, Member Two, shares, album imports
      lk::fakes::seedDemoMembers(first);  // admin panel's users: a guest, joined dates
      // The bell: a few rows, one a security alert.
      lk::fakes::seedDemoNotifications(first);
      lk::fakes::seedDemoBackups(first);  // backup screen: passphrase, folders, history, USB task
      if (!args.demoPassphrase.empty()) {
        const std::string master = lk::fakes::seedDemoEncryption(first, args.demoPassphrase);
        // "Forgot your passphrase?" → "Use my phone": the demo user's phone confirms it.
        if (args.demoPhoneRecovery) lk::fakes::seedDemoPhoneRecovery(first, *cloud, demo.uid, master);
      }
      lk::fakes::putAccountCard(*cloud, demo.uid, {{first.deviceId(), lk::fakes::cardEntryJson(first, "admin")}},
                                first.deviceId());
      if (args.memberNas) memberNas = lk::fakes::startDemoMemberNas(args.host, args.tls, *cloud, demo.uid, demo.email);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake-nas: %s\n", e.what());
    return 1;
  }

  std::string urls;
  for (const auto& d : devices) {
    if (!urls.empty()) urls += ",";
    urls += d->baseUrl();
    std::printf("fake-nas: NAS %s (%s) at %s\n", d->deviceId().c_str(),
                d->withState([](const lk::fakes::NasState& s) { return s.device.name; }).c_str(), d->baseUrl().c_str());
  }
  if (memberNas)
    std::printf("fake-nas: NAS %s (Family NAS) at %s, the demo account a member\n", memberNas->deviceId().c_str(),
                memberNas->baseUrl().c_str());
  if (unclaimedHere)
    std::printf("fake-nas: unclaimed NAS of this computer at %s, claim PIN %s\n", unclaimedHere->baseUrl().c_str(),
                lk::fakes::kDemoUnclaimedPin);
  std::printf("fake-nas: cloud at %s\n", cloud->baseUrl().c_str());
  std::printf("fake-nas: identity provider at %s\n", identity->baseUrl().c_str());
  std::printf("fake-nas: web login at %s/login; demo account %s, password %s\n", cloud->baseUrl().c_str(),
              demo.email.c_str(), demo.password.c_str());
  std::printf("fake-nas: demo account of no NAS %s, password %s\n", newcomer.email.c_str(), newcomer.password.c_str());
  if (!args.demoPassphrase.empty())
    std::printf("fake-nas: encryption set up on %s; demo passphrase %s (folder \"%s\")\n",
                devices.empty() ? "no NAS" : devices.front()->deviceId().c_str(), args.demoPassphrase.c_str(),
                lk::fakes::kDemoVaultName);
  if (args.demoPhoneRecovery && !devices.empty())
    std::printf("fake-nas: phone recovery on for %s; confirm the phone as the demo account\n",
                devices.front()->deviceId().c_str());
  if (args.tls) std::printf("fake-nas: test CA\n%s", lk::fakes::FakeHttpServer::testCaPem().c_str());
  std::fflush(stdout);

  if (!args.envFile.empty()) {
    std::string env = "LARKSPEN_CLOUD_BASE=" + cloud->baseUrl() + "\nLARKSPEN_FAKE_NAS_URLS=" + urls + "\n";
    env += "LARKSPEN_WEB_LOGIN_BASE=" + cloud->baseUrl() + "/login\nLARKSPEN_IDENTITY_BASE=" + identity->baseUrl() +
           "\nLARKSPEN_IDENTITY_ACCOUNT_BASE=" + identity->baseUrl() + "\nLARKSPEN_FAKE_DEMO_EMAIL=" + demo.email +
           "\nLARKSPEN_FAKE_DEMO_PASSWORD=" + demo.password + "\nLARKSPEN_TILE_BASE=" + cloud->baseUrl() +
           lk::fakes::kTilePrefix + "\n";
    if (!args.demoPassphrase.empty()) env += "LARKSPEN_FAKE_DEMO_PASSPHRASE=" + shellQuoted(args.demoPassphrase) + "\n";
    if (args.demoPhoneRecovery && !devices.empty()) env += "LARKSPEN_FAKE_DEMO_PHONE_RECOVERY=1\n";
    env += "LARKSPEN_RELEASE_FEED=" + lk::fakes::releaseFeedUrl(*cloud) + "\n";
    if (!writeEnvFile(args.envFile, env)) {
      std::fprintf(stderr, "fake-nas: cannot write %s\n", args.envFile.c_str());
      return 1;
    }
  }

  int sig = 0;
  sigwait(&stopSignals, &sig);
  std::printf("fake-nas: stopping (signal %d)\n", sig);
  identity.reset();
  cloud.reset();
  devices.clear();
  return 0;
}
