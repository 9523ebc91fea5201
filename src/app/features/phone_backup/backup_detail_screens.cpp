/*
 * Holds the models behind the phone backup screens: picking a folder, one backup's detail, the
 * review of open items and the list of left-out items, plus a loader for thumbnails. The three
 * screens that show stored data follow a provider, and each change calls rebuild(), which makes a
 * fresh view map and emits viewChanged. User actions run as coroutines in scope_. On success they
 * invalidate the providers they affect, so the data is read again; on failure they show a fixed
 * notice. Programming errors are rethrown from each catch-all and never turned into such a notice.
 */
#include "features/phone_backup/backup_detail_screens.h"

#include <QSize>

#include <algorithm>

#include "core/bugreport/programming_error.h"
#include "core/device/photo_library.h"
#include "core/files/file_format.h"
#include "core/theme/components/backup_row_state.h"
#include "core/utils/shell/notice_queue.h"
#include "features/phone_backup/followed_value.h"
#include "features/phone_backup/phone_backup_module.h"

namespace lk {

namespace {

const QString kComponent = QStringLiteral("phone_backup");

// The undecided case leaves the switch instead of returning, so a value outside the enum also gets
// a name.
QString decisionName(ReviewDecision decision) {
  switch (decision) {
    case ReviewDecision::backUpAgain:
      return QStringLiteral("backUpAgain");
    case ReviewDecision::leaveOut:
      return QStringLiteral("leaveOut");
    case ReviewDecision::undecided:
      break;
  }
  return QStringLiteral("undecided");
}

// "undecided" is deliberately not accepted, like any unknown name. A decision can be changed to
// the other one, but not taken back.
std::optional<ReviewDecision> decisionFromName(const QString& name) {
  if (name == QLatin1String("backUpAgain")) return ReviewDecision::backUpAgain;
  if (name == QLatin1String("leaveOut")) return ReviewDecision::leaveOut;
  return std::nullopt;
}

}  // namespace

QString backupDayText(const QDateTime& time) { return time.isValid() ? shortDate(time) : QString(); }

// Older notices are cleared first, so the new one does not have to wait behind them. Without a
// queue nothing is shown.
void showBackupNotice(NoticeQueue* notices, const QString& text) {
  if (!notices) return;
  notices->clearAll();
  notices->showText(text);
}

// ---- folder hand-off

FolderHandoffModel::FolderHandoffModel(BackupScreenDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  rebuild();
}

void FolderHandoffModel::choose() { scope_.start(runChoose()); }

// Collects the outcome in locals and changes the members only after the wait. There are four
// outcomes: a pick, a cancel (pick stays empty), access refused, and any other failure.
QCoro::Task<void> FolderHandoffModel::runChoose() {
  std::optional<PhoneFolderPick> pick;
  bool notAllowed = false;
  bool failed = false;
  try {
    // Held in a local so the source stays alive while the picker is open.
    std::shared_ptr<PhoneFolderSource> source = deps_.module->phoneFolderSource();
    auto picked = co_await scope_(source->pick());
    pick = std::move(picked);
  } catch (const FolderAccessNotAllowed&) {
    // Has to be caught before the catch-all, because the view reports a refusal under a key of its
    // own.
    notAllowed = true;
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    failed = true;
  }
  // Either failure also drops an earlier pick, so draft() is empty and next() does nothing until a
  // folder is picked.
  if (notAllowed || failed) {
    picked_.reset();
    notAllowed_ = notAllowed;
    failed_ = failed;
  } else if (pick) {
    picked_ = std::move(pick);
    notAllowed_ = false;
    failed_ = false;
  }
  // A cancel changes nothing: an earlier pick stays.
  rebuild();
}

// Turns the pick into a draft with exactly one source, of kind folder, and with all three settings
// on. Without a pick there is no draft.
std::optional<BackupDraft> FolderHandoffModel::draft() const {
  if (!picked_) return std::nullopt;
  BackupDraft draft;
  draft.sources.append(
      BackupSource{BackupSourceKind::folder, picked_->id, picked_->name, picked_->itemCount, picked_->totalBytes});
  draft.settings = PhoneBackupSettings{true, true, true};
  return draft;
}

// Does nothing without a pick or a push callback. The draft travels as the route's extra value.
void FolderHandoffModel::next() {
  const std::optional<BackupDraft> made = draft();
  if (made && deps_.push) deps_.push(QStringLiteral("/backups/new/destination"), backupDraftExtra(*made));
}

void FolderHandoffModel::rebuild() {
  QVariantMap view;
  view.insert(QStringLiteral("picked"), picked_.has_value());
  view.insert(QStringLiteral("name"), picked_ ? picked_->name : QString());
  // For a pick of 12 files this gives "12 files · " and then the formatted total size.
  view.insert(QStringLiteral("line"), picked_ ? QString::number(picked_->itemCount) + QStringLiteral(" files · ") +
                                                    formatBytes(picked_->totalBytes)
                                              : QString());
  view.insert(QStringLiteral("notAllowed"), notAllowed_);
  view.insert(QStringLiteral("failed"), failed_);
  view_ = std::move(view);
  emit viewChanged();
}

// ---- backup detail

BackupDetailModel::BackupDetailModel(BackupScreenDeps deps, QString id, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), id_(std::move(id)) {
  // Both followed values must exist before the first rebuild() below, which reads through the two
  // pointers without checking them.
  backup_ = std::make_unique<Followed<QString, ProviderValue<PhoneBackup>>>(deps_.module->phoneBackup(), id_, this,
                                                                            [this] { rebuild(); });
  localIds_ = std::make_unique<Followed<std::monostate, ProviderValue<QStringList>>>(
      deps_.module->localBackupIds(), std::monostate{}, this, [this] { rebuild(); });
  // The owner's "Use this phone" waits for the member id, which may load after this.
  if (deps_.watchMemberId) deps_.watchMemberId(this, [this] { rebuild(); });
  rebuild();
}

// Defaulted here, where Followed is a complete type, because the unique_ptr members need that to
// delete it.
BackupDetailModel::~BackupDetailModel() = default;

// A change made on this screen wins over the stored record, so a switch moves at once. Without
// either, the defaults of PhoneBackupSettings apply.
PhoneBackupSettings BackupDetailModel::effectiveSettings() const {
  if (settingsOverride_) return *settingsOverride_;
  return record_.value ? record_.value->settings : PhoneBackupSettings{};
}

// The override is set only after a pause or resume has succeeded. With no record and no override
// the answer is false.
bool BackupDetailModel::effectivePaused() const {
  if (pausedOverride_) return *pausedOverride_;
  return record_.value && record_.value->paused;
}

void BackupDetailModel::refresh() {
  deps_.module->invalidatePhoneBackup(id_);
  deps_.module->invalidatePhoneBackups();
}

// Shows the change first and saves it afterwards. An unknown option name returns before anything
// is touched.
void BackupDetailModel::setOption(const QString& option, bool on) {
  if (!record_.value) return;
  // Starts from what is shown, not from the record. If wifiOnly was just changed and includeRaw
  // follows before the re-read, the second save still carries the first change.
  const PhoneBackupSettings previous = effectiveSettings();
  PhoneBackupSettings next = previous;
  if (option == QLatin1String("wifiOnly"))
    next.wifiOnly = on;
  else if (option == QLatin1String("includeVideos"))
    next.includeVideos = on;
  else if (option == QLatin1String("includeRaw"))
    next.includeRaw = on;
  else
    return;
  settingsOverride_ = next;
  rebuild();
  scope_.start(runOption(previous, next));
}

QCoro::Task<void> BackupDetailModel::runOption(PhoneBackupSettings previous, PhoneBackupSettings next) {
  bool ok = true;
  try {
    co_await scope_(deps_.module->phoneBackupActions().updateSettings(id_, next));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    ok = false;
  }
  if (ok) {
    // The override stays after a successful save, so the switch does not jump back while the
    // record is being read again.
    refresh();
    co_return;
  }
  settingsOverride_ = previous;
  rebuild();
  showBackupNotice(deps_.notices, QStringLiteral("Could not save that setting. Try again."));
}

void BackupDetailModel::runNow() {
  if (busy_ || !record_.value) return;
  scope_.start(runGuarded(Action::runNow));
}

void BackupDetailModel::adopt() {
  if (busy_ || !record_.value) return;
  scope_.start(runGuarded(Action::adopt));
}

// Chooses by the shown state. After a successful pause the next call therefore resumes, even if
// the re-read record has not arrived.
void BackupDetailModel::togglePaused() {
  if (busy_ || !record_.value) return;
  scope_.start(runGuarded(effectivePaused() ? Action::resume : Action::pause));
}

// A plain function, not a coroutine: it only picks the call and hands its task to the caller.
// Resume leaves the switch and takes the last return, so there is a result on every path.
QCoro::Task<void> BackupDetailModel::actionTask(PhoneBackupActions& actions, Action action, const QString& id) {
  switch (action) {
    case Action::runNow:
      return actions.runNow(id);
    case Action::adopt:
      return actions.adopt(id);
    case Action::pause:
      return actions.setPaused(id, true);
    case Action::resume:
      break;
  }
  return actions.setPaused(id, false);
}

// Shared course of run, adopt, pause and resume. busy_ is set before the first wait, and the
// public methods check it, so only one of these or a removal runs at a time.
QCoro::Task<void> BackupDetailModel::runGuarded(Action action) {
  busy_ = true;
  rebuild();
  bool ok = true;
  try {
    QCoro::Task<void> task = actionTask(deps_.module->phoneBackupActions(), action, id_);
    co_await scope_(std::move(task));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    ok = false;
  }
  busy_ = false;
  if (ok) {
    // Unlike a setting, the paused state changes only once the action has succeeded, so a failure
    // has nothing to undo.
    if (action == Action::pause) pausedOverride_ = true;
    if (action == Action::resume) pausedOverride_ = false;
    refresh();
    rebuild();
    co_return;
  }
  rebuild();
  // Fixed texts: what the action itself says (unreachable, already running) stays out.
  QString text;
  switch (action) {
    case Action::runNow:
      text = QStringLiteral("Could not start the backup. Try again.");
      break;
    case Action::adopt:
      text = QStringLiteral("Could not move this backup to this phone. Try again.");
      break;
    case Action::pause:
      text = QStringLiteral("Could not pause the backup. Try again.");
      break;
    case Action::resume:
      text = QStringLiteral("Could not resume the backup. Try again.");
      break;
  }
  showBackupNotice(deps_.notices, text);
}

void BackupDetailModel::remove() {
  if (busy_ || !record_.value) return;
  scope_.start(runRemove());
}

// On success busy_ stays set, because the app moves to the list and no further action may start on
// a removed backup. Only the list is invalidated, as this record no longer needs a re-read.
QCoro::Task<void> BackupDetailModel::runRemove() {
  busy_ = true;
  rebuild();
  bool ok = true;
  try {
    co_await scope_(deps_.module->phoneBackupActions().remove(id_));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    ok = false;
  }
  if (ok) {
    deps_.module->invalidatePhoneBackups();
    if (deps_.go) deps_.go(QStringLiteral("/backups"));
    co_return;
  }
  busy_ = false;
  rebuild();
  showBackupNotice(deps_.notices, QStringLiteral("Could not remove the backup. Try again."));
}

void BackupDetailModel::openLeftOut() {
  if (deps_.push) deps_.push(phoneBackupRoute(QStringLiteral("/backups/:id/left-out"), id_), QVariant());
}

void BackupDetailModel::rebuild() {
  record_.take(backup_->get());
  // The local ids as last read too: a re-read (after adopt) keeps the screen up.
  const ProviderValue<QStringList>* ids = localIds_->get();
  // Three cases: a value is taken over, a failure clears the ids but counts as known, and while
  // loading the last state stays.
  if (ids && ids->hasValue()) {
    lastIds_ = *ids->value();
    idsKnown_ = true;
  } else if (valueFailed(ids)) {
    lastIds_.reset();
    idsKnown_ = true;
  }

  QVariantMap view;
  // A record read once stays while it is read again; a failed read with none shown
  // (or a record that is gone) is the error.
  view.insert(QStringLiteral("failed"), record_.failed);
  // Also waits for the local ids, since the main button depends on them and could otherwise change
  // under the user's finger.
  view.insert(QStringLiteral("loading"), !record_.failed && (record_.loading || !idsKnown_));
  // Without a record the view holds only "failed" and "loading"; the other keys are absent.
  if (!record_.value) {
    view_ = std::move(view);
    emit viewChanged();
    return;
  }
  const PhoneBackup& backup = *record_.value;
  // An unreadable set counts as not this device's.
  const bool isLocal = lastIds_ && lastIds_->contains(backup.id);
  const bool paused = effectivePaused();
  // The record may still say paused after a resume here, so its paused state is first read as idle
  // and then the effective flag decides. Record paused with override false gives idle. With the
  // flag true, paused also covers a missing destination, and "destinationMissing" is then false.
  BackupRowState shown = backup.state == BackupRowState::paused ? BackupRowState::idle : backup.state;
  if (paused) shown = BackupRowState::paused;
  const PhoneBackupSettings settings = effectiveSettings();

  view.insert(QStringLiteral("headline"), backupRowLook(shown).label);
  view.insert(QStringLiteral("destinationMissing"), shown == BackupRowState::destinationMissing);
  view.insert(QStringLiteral("isLocal"), isLocal);
  view.insert(QStringLiteral("runsOn"), QStringLiteral("Runs on ") + backup.phoneName);
  view.insert(QStringLiteral("from"), backup.source.sourceName);
  view.insert(QStringLiteral("to"), backup.destinationPath);
  view.insert(QStringLiteral("phone"), backup.phoneName);
  view.insert(QStringLiteral("lastBackup"), backup.lastRunAt && backup.lastRunAt->isValid()
                                                ? backupDayText(*backup.lastRunAt)
                                                : QStringLiteral("Not backed up yet"));
  view.insert(QStringLiteral("isAlbum"), backup.source.kind == BackupSourceKind::album);
  view.insert(QStringLiteral("wifiOnly"), settings.wifiOnly);
  view.insert(QStringLiteral("includeVideos"), settings.includeVideos);
  view.insert(QStringLiteral("includeRaw"), settings.includeRaw);
  // "run" on the phone that owns the backup, "adopt" on another device of the same owner, and
  // empty for anyone else or while the member id is unknown.
  QString primary;
  if (isLocal) {
    primary = QStringLiteral("run");
  } else {
    const std::optional<QString> member = deps_.module->phoneBackupMemberId();
    if (member && *member == backup.ownerId) primary = QStringLiteral("adopt");
  }
  view.insert(QStringLiteral("primary"), primary);
  view.insert(QStringLiteral("paused"), paused);
  view.insert(QStringLiteral("busy"), busy_);
  view.insert(QStringLiteral("leftOutLabel"),
              QStringLiteral("Left out (") + QString::number(backup.leftOutCount) + QStringLiteral(")"));
  view_ = std::move(view);
  emit viewChanged();
}

// ---- thumbnails

AssetThumbnailLoader::AssetThumbnailLoader(std::shared_ptr<PhotoLibrary> library, QObject* parent)
    : QObject(parent), library_(std::move(library)) {}

// Each load takes a new generation number. If A starts as 1 and B as 2 before A is done, A's late
// result sees 2 and is dropped. The previous image stays in source_ until the new result is in.
void AssetThumbnailLoader::load(const QString& assetId) {
  const int generation = ++generation_;
  loading_ = true;
  emit sourceChanged();
  scope_.start(run(assetId, generation));
}

// The id is taken by value because the coroutine outlives the call to load() and its argument.
QCoro::Task<void> AssetThumbnailLoader::run(QString assetId, int generation) {
  std::optional<QByteArray> bytes;
  try {
    if (library_) {
      // The thumbnail is requested only for an asset the library still finds. Otherwise bytes
      // stays empty and the result is no image.
      auto asset = co_await scope_(library_->asset(assetId));
      if (asset) {
        auto thumbnail = co_await scope_(library_->thumbnail(assetId, QSize(160, 160), ThumbnailFormat::jpeg));
        bytes = std::move(thumbnail);
      }
    }
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    bytes.reset();
  }
  // Has to come before any member is changed: loading_ and source_ belong to the newest load.
  if (generation != generation_) co_return;
  loading_ = false;
  // The image goes into the URL itself as base64. No bytes, empty bytes and a failure all end in
  // an empty source.
  source_ = bytes && !bytes->isEmpty()
                ? QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(bytes->toBase64())
                : QString();
  emit sourceChanged();
}

// ---- review

ReviewScreenModel::ReviewScreenModel(BackupScreenDeps deps, QString id, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), id_(std::move(id)) {
  items_ = std::make_unique<Followed<QString, ProviderValue<QList<ReviewItem>>>>(deps_.module->pendingReview(), id_,
                                                                                 this, [this] { rebuild(); });
  rebuild();
}

ReviewScreenModel::~ReviewScreenModel() = default;

ReviewDecision ReviewScreenModel::decisionOf(const QString& itemKey) const {
  for (const auto& [key, decision] : decisions_)
    if (key == itemKey) return decision;
  return ReviewDecision::undecided;
}

// Replaces an existing entry in place, so a key appears at most once and decisionOf() can stop at
// its first match.
void ReviewScreenModel::setDecision(const QString& itemKey, ReviewDecision decision) {
  for (auto& entry : decisions_) {
    if (entry.first == itemKey) {
      entry.second = decision;
      return;
    }
  }
  decisions_.append({itemKey, decision});
}

// Ignored while answers are being saved, before the list is read, for an unknown decision name and
// for a key that is not in the list.
void ReviewScreenModel::decide(const QString& itemKey, const QString& decision) {
  const std::optional<ReviewDecision> chosen = decisionFromName(decision);
  if (busy_ || !chosen || !list_.value) return;
  const bool listed = std::any_of(list_.value->cbegin(), list_.value->cend(),
                                  [&](const ReviewItem& item) { return item.itemKey == itemKey; });
  if (!listed) return;
  setDecision(itemKey, *chosen);
  rebuild();
}

// Overwrites single decisions made before. Entries for items that have left the list are not
// touched.
void ReviewScreenModel::decideAll(const QString& decision) {
  const std::optional<ReviewDecision> chosen = decisionFromName(decision);
  if (busy_ || !chosen || !list_.value) return;
  for (const ReviewItem& item : *list_.value) setDecision(item.itemKey, *chosen);
  rebuild();
}

// Asks the view as last built, so the rule is the same one the button shows. The rebuild() below
// turns canDone off, which makes a second call return here.
void ReviewScreenModel::done() {
  if (!view_.value(QStringLiteral("canDone")).toBool()) return;
  busy_ = true;
  rebuild();
  // Every decision made here, also for items no longer listed.
  scope_.start(runDone(decisions_));
}

// Works on its own copy of the decisions. After a failure decisions_ is still complete and the
// user can simply try again.
QCoro::Task<void> ReviewScreenModel::runDone(ReviewDecisions decisions) {
  bool ok = true;
  try {
    co_await scope_(deps_.module->phoneBackupActions().answerReview(id_, std::move(decisions)));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    ok = false;
  }
  if (ok) {
    // Busy stays set: the screen closes.
    deps_.module->invalidatePendingReview(id_);
    deps_.module->invalidatePhoneBackup(id_);
    deps_.module->invalidatePhoneBackups();
    if (deps_.pop) deps_.pop();
    co_return;
  }
  busy_ = false;
  rebuild();
  showBackupNotice(deps_.notices, QStringLiteral("Could not save your answers. Try again."));
}

void ReviewScreenModel::rebuild() {
  list_.take(items_->get());
  QVariantMap view;
  view.insert(QStringLiteral("failed"), list_.failed);
  view.insert(QStringLiteral("loading"), list_.loading);
  QVariantList rows;
  // Starts as true and would stay so for an empty list, which is why canDone also asks for at
  // least one row.
  bool allDecided = true;
  if (list_.value) {
    for (const ReviewItem& item : *list_.value) {
      const ReviewDecision decision = decisionOf(item.itemKey);
      allDecided = allDecided && decision != ReviewDecision::undecided;
      // sizeBytes is passed as a double, which is exact for whole numbers up to 2^53.
      rows.append(QVariantMap{{QStringLiteral("key"), item.itemKey},
                              {QStringLiteral("name"), item.name},
                              {QStringLiteral("sizeBytes"), static_cast<double>(item.sizeBytes)},
                              {QStringLiteral("decision"), decisionName(decision)},
                              {QStringLiteral("thumbnailAssetId"), item.thumbnailAssetId.value_or(QString())}});
    }
  }
  view.insert(QStringLiteral("count"), static_cast<int>(rows.size()));
  view.insert(QStringLiteral("busy"), busy_);
  view.insert(QStringLiteral("canDone"), list_.value && !rows.isEmpty() && allDecided && !busy_);
  view_ = std::move(view);
  rows_ = std::move(rows);
  emit viewChanged();
}

// ---- left out

LeftOutScreenModel::LeftOutScreenModel(BackupScreenDeps deps, QString id, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), id_(std::move(id)) {
  items_ = std::make_unique<Followed<QString, ProviderValue<QList<LeftOutItem>>>>(deps_.module->leftOut(), id_, this,
                                                                                  [this] { rebuild(); });
  rebuild();
}

LeftOutScreenModel::~LeftOutScreenModel() = default;

// Guards each item by its key instead of using one busy flag, so different items can be put back
// at the same time. An item under way or already put back is ignored.
void LeftOutScreenModel::putBack(const QString& itemKey) {
  if (inFlight_.contains(itemKey) || putBackKeys_.contains(itemKey)) return;
  inFlight_.insert(itemKey);
  rebuild();
  scope_.start(runPutBack(itemKey));
}

QCoro::Task<void> LeftOutScreenModel::runPutBack(QString itemKey) {
  bool ok = true;
  try {
    co_await scope_(deps_.module->phoneBackupActions().putBack(id_, itemKey));
  } catch (...) {
    rethrowIfProgrammingError(kComponent);
    ok = false;
  }
  // Removed on success and on failure alike, so after an error the row is free for another try.
  inFlight_.remove(itemKey);
  if (ok) {
    deps_.module->invalidatePhoneBackup(id_);
    deps_.module->invalidatePhoneBackups();
    // The left-out list itself is not invalidated. This set hides the item instead, for as long as
    // the model lives.
    putBackKeys_.insert(itemKey);
  }
  rebuild();
  if (!ok) showBackupNotice(deps_.notices, QStringLiteral("Could not put that back. Try again."));
}

void LeftOutScreenModel::rebuild() {
  list_.take(items_->get());
  QVariantMap view;
  view.insert(QStringLiteral("failed"), list_.failed);
  view.insert(QStringLiteral("loading"), list_.loading);
  QVariantList rows;
  if (list_.value) {
    for (const LeftOutItem& item : *list_.value) {
      // Items put back are skipped here, so "count" covers only what is shown: 5 items read and 2
      // put back give 3.
      if (putBackKeys_.contains(item.itemKey)) continue;
      rows.append(QVariantMap{{QStringLiteral("key"), item.itemKey},
                              {QStringLiteral("name"), item.name},
                              {QStringLiteral("line"),
                               formatBytes(item.sizeBytes) + QStringLiteral(" · ") + backupDayText(item.recordedAt)},
                              {QStringLiteral("inFlight"), inFlight_.contains(item.itemKey)}});
    }
  }
  view.insert(QStringLiteral("count"), static_cast<int>(rows.size()));
  view_ = std::move(view);
  rows_ = std::move(rows);
  emit viewChanged();
}

}  // namespace lk
