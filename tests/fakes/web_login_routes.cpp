/*
 * Serves the browser sign-in form, checks the posted credentials against the demo accounts, and
 * hands the session to the application through a page whose script posts it to a loopback port.
 * GET /login validates the port, state and purpose and carries them as hidden fields; POST /login
 * validates them again, parks the session payload under a random ticket and redirects; GET
 * /login/done takes that payload out and renders the script. The last two handlers share the map
 * of pending tickets, which has its own mutex because requests may run on different threads.
 */
#include "fakes/web_login_routes.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "fakes/fake_cloud.h"
#include "fakes/fake_identity.h"
#include "fakes/form_encoding.h"

namespace lk::fakes {
namespace {

// Both quote characters are replaced too, so the result can stand inside an attribute value as
// well as in text. One pass over the input means the ampersand of an inserted entity is not
// escaped again: a<b becomes a&lt;b.
std::string escapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The hand-off fields as the application sent them; false when they are not what it sends.
bool validHandoff(const std::string& port, const std::string& state, const std::string& purpose) {
  // The length and digit checks must come before std::stoi, which throws on empty or non-numeric
  // text and on overflow. Five digits give at most 99999, which the range check then narrows:
  // 65535 passes, 0 and 65536 do not.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  if (std::stoi(port) < 1 || std::stoi(port) > 65535) return false;
  if (state.size() != 43) return false;
  // The cast matters: std::isalnum has undefined behaviour for a negative char, which a non-ASCII
  // byte can be.
  for (char c : state)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return purpose.empty() || purpose == "phone-reauth";
}

// The title is escaped here but the body goes in as markup, so callers escape whatever values they
// put into it.
std::string page(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + escapeHtml(title) +
         "</title><style>body{font-family:sans-serif;max-width:24rem;margin:4rem auto}"
         "label,input,button{display:block;width:100%;margin:.4rem 0}</style></head><body><h1>" +
         escapeHtml(title) + "</h1>" + body + "</body></html>";
}

// The three hand-off values travel as hidden fields because the POST handler has no other source
// for them; a form shown again after a wrong password carries them along too. An empty error
// leaves the alert out.
std::string loginForm(const std::string& port, const std::string& state, const std::string& purpose,
                      const std::string& error) {
  std::string body;
  if (!error.empty()) body += "<p id=\"error\" role=\"alert\">" + escapeHtml(error) + "</p>";
  body +=
      "<form method=\"post\" action=\"/login\">"
      "<input type=\"hidden\" name=\"port\" value=\"" +
      escapeHtml(port) +
      "\">"
      "<input type=\"hidden\" name=\"state\" value=\"" +
      escapeHtml(state) +
      "\">"
      "<input type=\"hidden\" name=\"purpose\" value=\"" +
      escapeHtml(purpose) +
      "\">"
      "<label for=\"email\">Email</label><input id=\"email\" name=\"email\" type=\"email\" autocomplete=\"username\">"
      "<label for=\"password\">Password</label>"
      "<input id=\"password\" name=\"password\" type=\"password\" autocomplete=\"current-password\">"
      "<button id=\"submit\" type=\"submit\">Sign in</button></form>";
  return page(purpose == "phone-reauth" ? "Confirm your phone" : "Sign in to Larkspen", body);
}

// The page that hands the session back to the application.
std::string handBack(const std::string& port, nlohmann::json payload) {
  std::string json = payload.dump();
  std::string safe;
  for (char c : json) safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
  // The port is placed in the script unescaped, which relies on validHandoff having admitted
  // digits only.
  return page("Signing in",
              "<p id=\"status\">Handing the sign-in back to Larkspen…</p><script>"
              "fetch('http://127.0.0.1:" +
                  port +
                  "/callback',{method:'POST',"
                  "headers:{'content-type':'application/json'},body:JSON.stringify(" +
                  safe +
                  ")})"
                  ".then(function(r){document.getElementById('status').textContent=r.ok?"
                  "'Signed in. You can close this tab and return to Larkspen.':"
                  "'Larkspen refused the sign-in ('+r.status+').';})"
                  ".catch(function(e){document.getElementById('status').textContent="
                  "'Could not reach Larkspen: '+e;});</script>");
}

}  // namespace

DemoAccount installWebLoginRoutes(FakeCloud& cloud, FakeIdentity& identity, const std::string& email) {
  // One email in gives exactly one account back, so front() has an element to return.
  return installWebLoginRoutes(cloud, identity, std::vector<std::string>{email}).front();
}

std::vector<DemoAccount> installWebLoginRoutes(FakeCloud& cloud, FakeIdentity& identity,
                                               const std::vector<std::string>& emails) {
  std::vector<DemoAccount> accounts;
  for (const std::string& email : emails) {
    DemoAccount demo;
    demo.email = email;
    demo.password = randomHex(8);
    demo.uid = cloud.addUser(email, "Demo User").uid;
    // The web login verifies the phone too: the demo user has one.
    cloud.withState([&](CloudState& s) { s.users[demo.uid].phoneNumber = "+15555550100"; });
    accounts.push_back(std::move(demo));
  }
  // Signed-in forms redirect to a one-time page that hands the session back (so a
  // reload never posts the password again).
  struct Tickets {
    std::mutex mutex;
    std::map<std::string, std::pair<std::string, nlohmann::json>> pending;  // ticket -> port, payload
  };
  // The handlers outlive this call, so the two that use the tickets each hold a shared pointer to
  // them.
  auto tickets = std::make_shared<Tickets>();
  // Every page gets these headers. The policy blocks everything by default, then reopens what the
  // pages use: inline style and script, the fetch to a loopback port chosen per request, and the
  // form's post to this server.
  auto html = [](int status, std::string body) {
    return HttpResponse::text(status, std::move(body), "text/html; charset=utf-8")
        .withHeader("Cache-Control", "no-store")
        .withHeader("Content-Security-Policy",
                    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
                    "connect-src http://127.0.0.1:*; form-action 'self'");
  };
  cloud.server().route("GET", "/login", [html](const HttpRequest& req) {
    const std::string port = req.queryValue("port").value_or("");
    const std::string state = req.queryValue("state").value_or("");
    const std::string purpose = req.queryValue("purpose").value_or("");
    if (!validHandoff(port, state, purpose)) return html(400, page("Sign-in link not valid", ""));
    return html(200, loginForm(port, state, purpose, ""));
  });
  cloud.server().route("POST", "/login", [html, accounts, tickets, &identity](const HttpRequest& req) {
    const auto form = parseFormBody(req.body);
    // A missing field reads as an empty string, so a post without a port or state fails the
    // validation below instead of needing its own check.
    auto field = [&form](const char* name) {
      auto it = form.find(name);
      return it == form.end() ? std::string() : it->second;
    };
    const std::string port = field("port"), state = field("state"), purpose = field("purpose");
    // The hidden fields come back from the browser and may differ from what GET /login checked,
    // and the port ends up in a script.
    if (!validHandoff(port, state, purpose)) return html(400, page("Sign-in link not valid", ""));
    // Email and password must match within the same account; one account's email with another's
    // password finds nothing.
    const auto demo = std::find_if(accounts.begin(), accounts.end(), [&](const DemoAccount& account) {
      return field("email") == account.email && field("password") == account.password;
    });
    if (demo == accounts.end())
      return html(200, loginForm(port, state, purpose, "That email and password do not match."));
    nlohmann::json payload = identity.handoffPayload(demo->uid);
    // The state goes back with the session, so the application receives the same value it sent.
    payload["state"] = state;
    const std::string ticket = randomHex(16);
    {
      std::lock_guard lock(tickets->mutex);
      tickets->pending[ticket] = {port, std::move(payload)};
    }
    // A 303 makes the browser fetch the next page with GET, which leaves the form post out of a
    // reload.
    return HttpResponse::empty(303).withHeader("Location", "/login/done?ticket=" + ticket);
  });
  cloud.server().route("GET", "/login/done", [html, tickets](const HttpRequest& req) {
    std::pair<std::string, nlohmann::json> handoff;
    {
      std::lock_guard lock(tickets->mutex);
      // Lookup and removal happen under one lock, so two requests with the same ticket cannot both
      // receive the session. The later one, or a reload, gets the 404.
      const auto it = tickets->pending.find(req.queryValue("ticket").value_or(""));
      if (it == tickets->pending.end()) return html(404, page("This sign-in is over", ""));
      // Moved out before the erase, which destroys the entry the iterator points to.
      handoff = std::move(it->second);
      tickets->pending.erase(it);
    }
    return html(200, handBack(handoff.first, std::move(handoff.second)));
  });
  return accounts;
}

}  // namespace lk::fakes
