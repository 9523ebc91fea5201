#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include "core/utils/pending.h"
#include "features/open/dispatch/open_dispatcher.h"

namespace lk {

class NoticeQueue;

// The window's side of an open: the fallback sheet, the chooser and the download
// dialog are asked of whoever hosts them (the root window answers each request signal
// with the matching answer call), the viewer routes and the way out of a viewer go to
// the router, the failure snack bar to the notices. The page counts as shown while a
// host listens; with none every sheet and the chooser answer as dismissed.
class OpenRequests : public QObject, public OpenCaller {
  Q_OBJECT

public:
  struct Deps {
    // Pushes the kind's viewer route for the file id above the current page.
    std::function<void(OpenKind kind, QString fileId)> pushViewer;
    // Pops when something can pop, else goes to the files.
    std::function<void()> leaveViewer;
    std::function<NoticeQueue*()> notices;
  };

  explicit OpenRequests(Deps deps, QObject* parent = nullptr);
  ~OpenRequests() override;

  // OpenCaller
  bool mounted() const override;
  QCoro::Task<std::optional<OpenAction>> showFallbackSheet(bool browserOffered, QString message) override;
  QCoro::Task<std::optional<DesktopApp>> chooseApp(QList<DesktopApp> apps) override;
  std::shared_ptr<OpenProgress> showProgress(QString title, QString message, std::function<void()> cancel) override;
  void pushViewer(OpenKind kind, QString fileId) override;
  void showOpenFailed(QString text) override;
  void leaveViewer() override;

  // The host's answers: "openInBrowser" or "saveToDevice" (anything else: dismissed);
  // the index of the picked application (anything else: dismissed); Cancel pressed.
  Q_INVOKABLE void answerFallbackSheet(int id, const QString& action);
  Q_INVOKABLE void answerChooser(int id, const QVariant& index);
  Q_INVOKABLE void cancelProgress(int id);
  // The dialog went without being asked to (its window closed).
  Q_INVOKABLE void progressGone(int id);

  // The chooser's rows as the kit's choice sheet takes them.
  static QVariantList chooserOptions(const QList<DesktopApp>& apps);

signals:
  void fallbackSheetRequested(int id, bool browserOffered, const QString& title, const QString& message);
  void chooserRequested(int id, const QString& title, const QVariantList& options);
  // progress: a fraction, or null for a spinner.
  void progressShown(int id, const QString& title, const QString& message);
  void progressChanged(int id, const QVariant& progress);
  void progressClosed(int id);

private:
  class Dialog;
  friend class Dialog;

  Deps deps_;
  QHash<int, std::shared_ptr<Pending<std::optional<OpenAction>>>> sheets_;
  QHash<int, std::pair<QList<DesktopApp>, std::shared_ptr<Pending<std::optional<DesktopApp>>>>> choosers_;
  // Kept while shown; the dispatcher holds them weakly.
  QHash<int, std::shared_ptr<Dialog>> dialogs_;
  int next_ = 0;
};

}  // namespace lk
