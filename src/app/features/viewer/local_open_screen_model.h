#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include "features/open/local/local_open_plan.h"

namespace lk {

class LocalOpenRegistry;
class ViewerScopeController;

// The local-file screen's data: the viewable files of its token's batch, decided once
// when the screen is made. The page shows the placeholder when there are none, else
// a spinner until, after its first frame, prepare() sets the viewer scope and hands
// back the viewer routes to open (the first replaces the screen, each further one is
// pushed a frame later).
class LocalOpenScreenModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool empty READ empty CONSTANT)

public:
  // The viewer route of a kind (never none) for a file id.
  using ViewerPath = std::function<QString(OpenKind kind, const QString& fileId)>;

  // registry and scope must outlive this object.
  LocalOpenScreenModel(const QString& token, const LocalOpenRegistry& registry, ViewerScopeController& scope,
                       ViewerPath viewerPath, QObject* parent = nullptr);

  bool empty() const { return plan_.isEmpty(); }
  const LocalOpenPlan& plan() const { return plan_; }

  // Sets the scope (the batch's images from the first, every file's source) and gives
  // the routes in the order they open; nothing when empty.
  Q_INVOKABLE QStringList prepare();

private:
  LocalOpenPlan plan_;
  ViewerScopeController& scope_;
  ViewerPath viewerPath_;
};

}  // namespace lk
