/*
 * Each question to the host becomes a signal carrying a fresh id, and the means of answering it is
 * kept in a hash under that id until the host calls back with the same number. The sheet and the
 * chooser suspend their coroutine on a Pending, while a download hands back a Dialog object that
 * reports through its owner. All three draw ids from one counter, so a number is never shared
 * between them. An entry has to be stored before its signal goes out, because a directly connected
 * host may answer inside the emit.
 */
#include "features/open/dispatch/open_requests.h"

#include <QMetaMethod>
#include <QVariantMap>

#include "core/utils/shell/notice_queue.h"

namespace lk {

// One shown download dialog: closing it tells the host once.
class OpenRequests::Dialog : public OpenProgress {
public:
  Dialog(OpenRequests& owner, int id, std::function<void()> cancel)
      : owner_(owner), id_(id), cancel_(std::move(cancel)) {}

  void setFraction(std::optional<double> fraction) override {
    if (!active_) return;
    emit owner_.progressChanged(id_, fraction ? QVariant(*fraction) : QVariant());
  }
  bool isActive() const override { return active_; }
  void close() override {
    if (!active_) return;
    // Cleared before the signal, so a slot that calls close() again returns at the first check.
    active_ = false;
    emit owner_.progressClosed(id_);
    owner_.dialogs_.remove(id_);  // may end this object: nothing after it
  }
  // Runs the callback only: the dialog stays active and stored until close() or gone().
  void cancel() const {
    if (active_ && cancel_) cancel_();
  }
  // Sends no signal. The flag also keeps a Dialog that outlives its owner from touching the
  // dangling owner_ reference.
  void gone() { active_ = false; }

private:
  OpenRequests& owner_;
  int id_;
  std::function<void()> cancel_;
  bool active_ = true;
};

OpenRequests::OpenRequests(Deps deps, QObject* parent) : QObject(parent), deps_(std::move(deps)) {}

OpenRequests::~OpenRequests() {
  for (const auto& sheet : std::as_const(sheets_)) sheet->set(std::nullopt);
  for (const auto& chooser : std::as_const(choosers_)) chooser.second->set(std::nullopt);
  for (const auto& dialog : std::as_const(dialogs_)) dialog->gone();
}

bool OpenRequests::mounted() const {
  // Only the sheet signal is tested, and chooseApp relies on this too, so a host must connect both
  // request signals.
  return isSignalConnected(QMetaMethod::fromSignal(&OpenRequests::fallbackSheetRequested));
}

QCoro::Task<std::optional<OpenAction>> OpenRequests::showFallbackSheet(bool browserOffered, QString message) {
  if (!mounted()) co_return std::nullopt;
  const int id = ++next_;
  auto answer = Pending<std::optional<OpenAction>>::create();
  sheets_.insert(id, answer);
  emit fallbackSheetRequested(id, browserOffered, QString::fromLatin1(open_texts::kSheetTitle), message);
  // The local shared pointer keeps the Pending alive once the hash entry is taken. After the wait
  // only locals are used, since the destructor may have given the answer.
  const std::optional<OpenAction> action = co_await *answer;
  co_return action;
}

void OpenRequests::answerFallbackSheet(int id, const QString& action) {
  // Taking the entry makes the first answer final: a repeated or unknown id yields a null pointer
  // and is ignored.
  const auto answer = sheets_.take(id);
  if (!answer) return;
  if (action == QLatin1String("openInBrowser")) {
    answer->set(std::optional<OpenAction>(OpenAction::openInBrowser));
  } else if (action == QLatin1String("saveToDevice")) {
    answer->set(std::optional<OpenAction>(OpenAction::saveToDevice));
  } else {
    answer->set(std::nullopt);
  }
}

QVariantList OpenRequests::chooserOptions(const QList<DesktopApp>& apps) {
  QVariantList options;
  for (int i = 0; i < apps.size(); ++i) {
    const DesktopApp& app = apps[i];
    options << QVariantMap{
        {QStringLiteral("value"), i},
        {QStringLiteral("icon"), app.isDefault ? QStringLiteral("check_circle") : QStringLiteral("open_in_new")},
        {QStringLiteral("title"), app.name},
        {QStringLiteral("subtitle"),
         QString::fromLatin1(app.isDefault ? open_texts::kUsualApp : open_texts::kInstalledApp)},
        {QStringLiteral("enabled"), true},
        {QStringLiteral("key"), QStringLiteral("open-with-%1").arg(i)},
    };
  }
  return options;
}

QCoro::Task<std::optional<DesktopApp>> OpenRequests::chooseApp(QList<DesktopApp> apps) {
  if (!mounted()) co_return std::nullopt;
  const int id = ++next_;
  auto answer = Pending<std::optional<DesktopApp>>::create();
  // Built before the list is moved away on the next line. The stored list keeps the order of the
  // rows, so a row's value indexes it directly.
  const QVariantList options = chooserOptions(apps);
  choosers_.insert(id, {std::move(apps), answer});
  emit chooserRequested(id, QString::fromLatin1(open_texts::kChooserTitle), options);
  const std::optional<DesktopApp> picked = co_await *answer;
  co_return picked;
}

void OpenRequests::answerChooser(int id, const QVariant& index) {
  const auto chooser = choosers_.take(id);
  if (!chooser.second) return;
  bool ok = false;
  // A null variant is refused up front, as it could otherwise convert to 0 and pick the first row.
  // With two apps, 1 gives the second, while 2 and -1 dismiss.
  const int i = index.isValid() && !index.isNull() ? index.toInt(&ok) : -1;
  if (ok && i >= 0 && i < chooser.first.size()) {
    chooser.second->set(std::optional<DesktopApp>(chooser.first.at(i)));
  } else {
    chooser.second->set(std::nullopt);
  }
}

std::shared_ptr<OpenProgress> OpenRequests::showProgress(QString title, QString message, std::function<void()> cancel) {
  const int id = ++next_;
  auto dialog = std::make_shared<Dialog>(*this, id, std::move(cancel));
  dialogs_.insert(id, dialog);
  emit progressShown(id, title, message);
  return dialog;
}

void OpenRequests::cancelProgress(int id) {
  // The copied pointer keeps the dialog alive if the callback closes it and so drops the hash
  // entry.
  if (const auto dialog = dialogs_.value(id)) dialog->cancel();
}

void OpenRequests::progressGone(int id) {
  if (const auto dialog = dialogs_.take(id)) dialog->gone();
}

void OpenRequests::pushViewer(OpenKind kind, QString fileId) {
  if (deps_.pushViewer) deps_.pushViewer(kind, std::move(fileId));
}

void OpenRequests::showOpenFailed(QString text) {
  NoticeQueue* notices = deps_.notices ? deps_.notices() : nullptr;
  if (!notices) return;
  // Older notices are dropped first so the failure does not queue behind them.
  notices->clearAll();
  notices->show(NoticeQueue::Notice{std::move(text), {}, {}, NoticeQueue::kDefaultDurationMs});
}

void OpenRequests::leaveViewer() {
  if (deps_.leaveViewer) deps_.leaveViewer();
}

}  // namespace lk
