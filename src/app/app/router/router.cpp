/*
 * Keeps the navigation stacks and moves between them. A navigation first resolves its location,
 * following redirects to a route or an error, without touching the stacks; then apply(), or push()
 * itself, rewrites the root stack and the branch stacks. The observer is told of root changes
 * next, and changed() comes last, comparing the new state with the location and branch saved
 * beforehand to decide which signals to emit. The page shown is the top of the root stack or, when
 * that is the shell, the top of the current branch's stack.
 */
#include "app/router/router.h"

#include <QMetaObject>

#include <utility>

#include "core/bugreport/bug_report_navigator_observer.h"

namespace lk {

namespace {

QString kindName(RouteEntry::Kind kind) {
  switch (kind) {
    case RouteEntry::Kind::shell:
      return QStringLiteral("shell");
    case RouteEntry::Kind::page:
      return QStringLiteral("page");
    case RouteEntry::Kind::error:
      return QStringLiteral("error");
  }
  return QStringLiteral("page");
}

QVariantList toVariants(const QList<RouteEntry>& entries) {
  QVariantList out;
  for (const RouteEntry& entry : entries) out.append(entry.toVariant());
  return out;
}

// The name a navigator observer sees: the route's path pattern (never its ids); the
// shell has none.
std::optional<QString> observedName(const RouteEntry& entry) {
  switch (entry.kind) {
    case RouteEntry::Kind::shell:
      return std::nullopt;
    case RouteEntry::Kind::error:
      return QStringLiteral("error");
    case RouteEntry::Kind::page:
      break;
  }
  return entry.route ? std::optional<QString>(entry.route->path) : std::nullopt;
}

// Keys start at 1, so 0 can stand for an empty stack without equalling a real entry.
int topKey(const QList<RouteEntry>& root) { return root.isEmpty() ? 0 : root.last().key; }

// Only in this state does a branch stack decide what is shown and what a pop removes.
bool isShellOnly(const QList<RouteEntry>& root) {
  return root.size() == 1 && root.first().kind == RouteEntry::Kind::shell;
}

}  // namespace

QString RouteEntry::page() const {
  switch (kind) {
    case Kind::shell:
      return QStringLiteral("AppShell");
    case Kind::error:
      return QStringLiteral("RouteErrorPage");
    case Kind::page:
      break;
  }
  return route ? route->page : QString();
}

// Shell and error entries have no route, so their pattern is an empty string.
QVariantMap RouteEntry::toVariant() const {
  return {{QStringLiteral("key"), key},
          {QStringLiteral("kind"), kindName(kind)},
          {QStringLiteral("page"), page()},
          {QStringLiteral("location"), location},
          {QStringLiteral("path"), path},
          {QStringLiteral("pattern"), route ? route->path : QString()},
          {QStringLiteral("arguments"), arguments},
          {QStringLiteral("extra"), extra},
          {QStringLiteral("error"), error}};
}

Router::Router(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)), table_(RouteTable::app()) {
  // Has to be set before the first go() below: resolve() calls the redirect without testing it.
  if (!deps_.redirect) deps_.redirect = globalRedirect;
  // Recorded now so that the first authStateChanged() compares with the state at construction.
  if (deps_.inputs) lastAuthStatus_ = deps_.inputs().auth.status;
  // The platform's default route, which the redirect moves on.
  go(QStringLiteral("/"));
}

Router::~Router() = default;

// The pointer leads into a stack and is invalid once that stack changes. It is null when the root
// stack is empty, or when the shell is on top and its current branch has no pages yet.
const RouteEntry* Router::current() const {
  if (root_.isEmpty()) return nullptr;
  const RouteEntry& top = root_.last();
  if (top.kind != RouteEntry::Kind::shell) return &top;
  const QList<RouteEntry>& stack = branches_.at(currentBranch_);
  return stack.isEmpty() ? nullptr : &stack.last();
}

QString Router::location() const {
  const RouteEntry* entry = current();
  return entry ? entry->location : QString();
}

bool Router::extraFits(const QString& kind, const QVariant& extra) const {
  const auto check = deps_.extraChecks.constFind(kind);
  return check != deps_.extraChecks.constEnd() && (*check)(extra);
}

bool Router::localFileOnTop() const {
  return !root_.isEmpty() && root_.last().kind == RouteEntry::Kind::page && isLocalFileRoute(root_.last().path);
}

// True only when the location being resolved is the very one on top, as in a refresh of that page;
// navigating elsewhere gives false, so the redirect sees the difference.
bool Router::localFileHoldsStack(const QString& location) const {
  return localFileOnTop() && root_.last().location == location;
}

// Each round runs the global redirect first and the route's extra check second, and either one can
// send the loop round again. The result has either a match or an error text, and callers test the
// error before they use the match.
Router::Resolved Router::resolve(QString location, const QVariant& extra) const {
  QStringList chain{location};
  int redirects = 0;
  while (true) {
    Resolved resolved;
    resolved.location = location;
    resolved.parsed = RouteLocation::parse(location);
    // Read anew in each round, because localFileHoldsStack depends on the location that round is
    // looking at.
    RedirectInputs inputs = deps_.inputs ? deps_.inputs() : RedirectInputs{};
    inputs.localFileHoldsStack = localFileHoldsStack(location);
    std::optional<QString> next = deps_.redirect(inputs, resolved.parsed.path);
    // A redirect to the same location counts as no redirect; otherwise it would loop up to the
    // limit. Clearing next leaves it free for the extra check below.
    if (!next || *next == location) {
      next.reset();
      resolved.match = table_.match(resolved.parsed);
      if (!resolved.match) {
        resolved.error = QStringLiteral("Page not found: ") + location;
        return resolved;
      }
      const RouteDef& route = *resolved.match->route;
      // "/backups/new/destination" without a fitting BackupDraft goes on to "/backups", which then
      // passes the global redirect in its turn. A route with no extraRedirect skips the check,
      // whatever the extra is.
      if (!route.extraKind.isEmpty() && !route.extraRedirect.isEmpty() && !extraFits(route.extraKind, extra))
        next = route.extraRedirect;
    }
    if (!next) return resolved;
    // Five redirects are followed and the sixth ends in the error, whose text then lists seven
    // locations: the first one and six targets.
    if (++redirects > kRedirectLimit) {
      chain.append(*next);
      resolved.match.reset();
      resolved.error = QStringLiteral("Too many redirects: ") + chain.join(QStringLiteral(" -> "));
      return resolved;
    }
    location = *next;
    chain.append(location);
  }
}

// Needs a resolved match, which it dereferences. Each call takes a new key, so the same location
// opened twice gives two distinct entries.
RouteEntry Router::makeEntry(const Resolved& resolved, const QVariant& extra) {
  RouteEntry entry;
  entry.key = nextKey_++;
  entry.location = resolved.location;
  entry.path = resolved.parsed.path;
  entry.route = resolved.match->route;
  entry.extra = extra;
  entry.arguments = RouteTable::pageArguments(*resolved.match, resolved.parsed, extra);
  return entry;
}

RouteEntry Router::makeError(const QString& location, const QString& error) {
  RouteEntry entry;
  entry.key = nextKey_++;
  entry.kind = RouteEntry::Kind::error;
  entry.location = location;
  entry.path = RouteLocation::parse(location).path;
  entry.error = error;
  return entry;
}

RouteEntry Router::shellEntry() {
  // Reusing the entry keeps its key, so the view goes on showing the same shell object when the
  // root stack is rebuilt, and observeReplace() sees no new top.
  if (!root_.isEmpty() && root_.first().kind == RouteEntry::Kind::shell) return root_.first();
  RouteEntry entry;
  entry.key = nextKey_++;
  entry.kind = RouteEntry::Kind::shell;
  return entry;
}

// A child route of a branch sits on its branch root ("/files" under "/files/browse/d1").
QList<RouteEntry> Router::branchChain(const Resolved& resolved, const QVariant& extra) {
  QList<RouteEntry> chain;
  const RouteDef& route = *resolved.match->route;
  if (!route.parent.isEmpty()) {
    Resolved parent;
    parent.location = route.parent;
    parent.parsed = RouteLocation::parse(route.parent);
    parent.match = table_.match(parent.parsed);
    // The parent is matched directly, without the redirect, and gets neither the child's extra nor
    // its query. It is made first, so it lies under the child.
    if (parent.match) chain.append(makeEntry(parent, QVariant()));
  }
  chain.append(makeEntry(resolved, extra));
  return chain;
}

void Router::apply(const Resolved& resolved, const QVariant& extra) {
  if (!resolved.error.isEmpty()) {
    // The error page replaces the whole root stack, the shell included; the branch stacks stay as
    // they were.
    root_ = {makeError(resolved.location, resolved.error)};
    return;
  }
  const RouteDef& route = *resolved.match->route;
  if (route.branch >= 0) {
    // Only this branch's stack is replaced; the other branches keep theirs.
    branches_[route.branch] = branchChain(resolved, extra);
    // shellEntry() looks at the old root stack before the assignment replaces it, which is how the
    // shell's key survives.
    root_ = {shellEntry()};
    setBranch(route.branch);
  } else {
    root_ = {makeEntry(resolved, extra)};
  }
}

void Router::setBranch(int branch) { currentBranch_ = branch; }

// Call it once per navigation, after all stacks are updated, since listeners read them during the
// signals. followLocalTop() comes last because it may refresh at once and so start another
// navigation.
void Router::changed(const QString& previousLocation, int previousBranch) {
  emit stacksChanged();
  if (currentBranch_ != previousBranch) emit currentBranchChanged();
  if (location() != previousLocation) emit locationChanged();
  followLocalTop();
}

void Router::followLocalTop() {
  const bool onTop = localFileOnTop();
  // Stores the new state before anything else runs, so the refresh below, which comes back here
  // through changed(), doesn't trigger a second one.
  const bool was = std::exchange(localWasOnTop_, onTop);
  if (!was || onTop) return;
  // What a local-file page held back (a sign-in state that moved meanwhile) applies
  // once it is gone.
  auto check = [this, life = scope_.life()] {
    // life is tested first, because localFileOnTop() already reads the router's members.
    if (!life || localFileOnTop()) return;
    refresh();
  };
  if (deps_.afterFrame)
    deps_.afterFrame(std::move(check));
  else
    check();
}

// Needs a filled root stack. Moving between branches with only the shell on the root keeps the top
// key, so nothing is reported.
void Router::observeReplace(int previousTopKey) {
  if (deps_.observer && topKey(root_) != previousTopKey) deps_.observer->didReplace(observedName(root_.last()));
}

void Router::go(const QString& location, const QVariant& extra) {
  const QString before = this->location();
  const int branchBefore = currentBranch_;
  const int topBefore = topKey(root_);
  apply(resolve(location, extra), extra);
  observeReplace(topBefore);
  changed(before, branchBefore);
}

// An error or a top-level page goes onto the root stack over whatever is there. A branch page goes
// onto its branch's stack, but only while the shell is uncovered.
void Router::push(const QString& location, const QVariant& extra) {
  const QString before = this->location();
  const int branchBefore = currentBranch_;
  const int topBefore = topKey(root_);
  const Resolved resolved = resolve(location, extra);
  if (!resolved.error.isEmpty()) {
    root_.append(makeError(resolved.location, resolved.error));
    if (deps_.observer) deps_.observer->didPush(observedName(root_.last()));
  } else if (resolved.match->route->branch < 0) {
    root_.append(makeEntry(resolved, extra));
    if (deps_.observer) deps_.observer->didPush(observedName(root_.last()));
  } else if (isShellOnly(root_)) {
    const int branch = resolved.match->route->branch;
    // An empty branch gets the parent as well, so going back from "/files/browse/d1" leads to
    // "/files". A branch with kept pages gets just the new entry on top of them.
    if (branches_[branch].isEmpty()) {
      branches_[branch] = branchChain(resolved, extra);
    } else {
      branches_[branch].append(makeEntry(resolved, extra));
    }
    setBranch(branch);
  } else {
    // Pages above the shell (or none): a branch page replaces them.
    apply(resolved, extra);
    observeReplace(topBefore);
  }
  changed(before, branchBefore);
}

// The last root entry can't be popped, whether it is the shell or a single page, and neither can
// the root page of a branch.
bool Router::canPop() const {
  if (root_.size() > 1) return true;
  return isShellOnly(root_) && branches_.at(currentBranch_).size() > 1;
}

bool Router::pop() {
  if (!canPop()) return false;
  // The guard is asked only when there is something to pop, and before anything changes.
  if (popGuard_ && !popGuard_()) return false;
  const QString before = location();
  const int branchBefore = currentBranch_;
  if (root_.size() > 1) {
    // The entry is taken out by value, because the observer needs its name after it has left the
    // stack.
    const RouteEntry popped = root_.takeLast();
    if (deps_.observer) deps_.observer->didPop(observedName(popped));
  } else {
    branches_[currentBranch_].removeLast();
  }
  changed(before, branchBefore);
  return true;
}

void Router::replaceTop(const QString& location, const QVariant& extra) {
  if (root_.size() <= 1) {
    go(location, extra);
    return;
  }
  // The pop guard isn't asked, and the observer sees a pop followed by a push. changed() runs only
  // at the end of push(), so replacing one local-file page with another doesn't count as leaving
  // local files.
  const RouteEntry replaced = root_.takeLast();
  if (deps_.observer) deps_.observer->didPop(observedName(replaced));
  push(location, extra);
}

int Router::popTo(int key) {
  qsizetype at = -1;
  for (qsizetype i = 0; i < root_.size(); ++i) {
    if (root_[i].key == key) at = i;
  }
  // An unknown key and the key of the top entry both end here, with no signals sent.
  if (at < 0 || at == root_.size() - 1) return 0;
  const QString before = location();
  const int branchBefore = currentBranch_;
  int popped = 0;
  // With keys 1, 4, 7 and 9 on the stack, popTo(4) finds index 1 and pops 9 and 7. The signals
  // follow once, after the loop.
  while (root_.size() - 1 > at) {
    const RouteEntry entry = root_.takeLast();
    if (deps_.observer) deps_.observer->didPop(observedName(entry));
    ++popped;
  }
  changed(before, branchBefore);
  return popped;
}

int Router::closeLocalScreens() {
  const QString before = location();
  const int branchBefore = currentBranch_;
  int popped = 0;
  // Stops at the first page that isn't a local file, and leaves the last root entry in place even
  // if it is one.
  while (root_.size() > 1 && localFileOnTop()) {
    const RouteEntry entry = root_.takeLast();
    if (deps_.observer) deps_.observer->didPop(observedName(entry));
    ++popped;
  }
  if (popped > 0) changed(before, branchBefore);
  return popped;
}

void Router::goBranch(int branch, bool initial) {
  if (branch < 0 || branch >= kBranchCount) return;
  const QList<RouteEntry>& kept = branches_.at(branch);
  if (initial || kept.isEmpty()) {
    // Relies on the table having a root route for each branch index that passed the range test.
    go(table_.branchRoot(branch)->path);
    return;
  }
  const RouteEntry& top = kept.last();
  // The kept top page is resolved again, as the redirect may answer differently by now. If it
  // leads elsewhere or fails, go() takes over; the pages below it aren't checked.
  const Resolved resolved = resolve(top.location, top.extra);
  if (!resolved.error.isEmpty() || resolved.location != top.location) {
    go(resolved.location, top.extra);
    return;
  }
  const QString before = location();
  const int branchBefore = currentBranch_;
  const int topBefore = topKey(root_);
  // Pages above the shell are dropped, while the branch's kept stack comes back as it was.
  root_ = {shellEntry()};
  setBranch(branch);
  observeReplace(topBefore);
  changed(before, branchBefore);
}

void Router::refresh() {
  const RouteEntry* entry = current();
  if (!entry) {
    go(QStringLiteral("/"));
    return;
  }
  // Copies, because apply() may replace the entry that the pointer leads to.
  const QString location = entry->location;
  const QVariant extra = entry->extra;
  const Resolved resolved = resolve(location, extra);
  // A normal page stays when it resolves to itself, an error page when it gives the same error
  // text again. Staying keeps the entry and its key; any other result rebuilds the stack through
  // apply().
  const bool stays = resolved.error.isEmpty()
                         ? resolved.location == location && entry->kind != RouteEntry::Kind::error
                         : entry->kind == RouteEntry::Kind::error && entry->error == resolved.error;
  if (stays) return;
  const QString before = this->location();
  const int branchBefore = currentBranch_;
  const int topBefore = topKey(root_);
  apply(resolved, extra);
  observeReplace(topBefore);
  changed(before, branchBefore);
}

void Router::authStateChanged() {
  const AuthStatus status = deps_.inputs ? deps_.inputs().auth.status : AuthStatus::loading;
  const bool wasFull = lastAuthStatus_ == AuthStatus::fullyAuthenticated;
  const bool isFull = status == AuthStatus::fullyAuthenticated;
  lastAuthStatus_ = status;
  // Runs only when the status crosses the fullyAuthenticated line in either direction; a change
  // between two other states goes straight to the refresh.
  if (wasFull != isFull && deps_.resetDashboardSelection) deps_.resetDashboardSelection();
  refresh();
}

// Shares popGuard_ with setPopGuard(), so the later call wins and a null object removes either
// kind of guard.
void Router::setPopGuardObject(QObject* guard) {
  popGuardObject_ = guard;
  if (!guard) {
    popGuard_ = nullptr;
    return;
  }
  popGuard_ = [this] {
    // The QPointer turns null when the guard object is destroyed, and pops are then allowed.
    if (!popGuardObject_) return true;
    QVariant allowed;
    // An object whose allowPop() can't be invoked doesn't block the pop. After a successful call
    // the result is read as a bool, so an invalid QVariant keeps the page.
    if (!QMetaObject::invokeMethod(popGuardObject_, "allowPop", Q_RETURN_ARG(QVariant, allowed))) return true;
    return allowed.toBool();
  };
}

QVariantList Router::rootStackForQml() const { return toVariants(root_); }

QVariantList Router::branchStacksForQml() const {
  QVariantList out;
  // Wrapped in a QVariant so that each stack stays a nested list; appending the QVariantList
  // directly would join all branches into one flat list.
  for (const QList<RouteEntry>& stack : branches_) out.append(QVariant(toVariants(stack)));
  return out;
}

}  // namespace lk
