/*
 * Opens modals from QML and returns them already open. showChoiceSheet wraps its options as
 * properties of a list body and goes through showAppModal, which builds the modal in the window's
 * root item. The QML components behind them are loaded once and cached. Both calls return null
 * when a component is not ready or the context item is missing.
 */
#include "core/theme/quick/modals.h"

#include <QQmlContext>
#include <QQuickWindow>

#include "core/bugreport/log_entry.h"
#include "core/theme/components/layout_rules.h"

namespace lk {

QQmlComponent* Modals::component(const char* file, QPointer<QQmlComponent>& cache) {
  if (cache) return cache;
  QQmlEngine* engine = qmlEngine(this);
  if (!engine) return nullptr;
  cache = new QQmlComponent(engine, QUrl(QStringLiteral("qrc:/Larkspen/Theme/components/") + QString::fromLatin1(file)),
                            QQmlComponent::PreferSynchronous, this);
  // A component with errors stays in the cache, so the error is logged once and later calls stop
  // at the isReady() check.
  if (cache->isError()) {
    bugReportLog(QStringLiteral("theme"), QStringLiteral("error"), cache->errorString());
  }
  return cache;
}

QObject* Modals::showAppModal(QQuickItem* context, QQmlComponent* body, const QString& title,
                              const QVariantMap& options) {
  QQmlComponent* c = component("AppModal.qml", modal_);
  if (!context || !c || !c->isReady()) return nullptr;
  // The window's root item: its size is the window's, and popups reparent there.
  QQuickItem* host = context->window() ? context->window()->contentItem() : context;
  QVariantMap props;
  props.insert(QStringLiteral("title"), title);
  props.insert(QStringLiteral("body"), QVariant::fromValue(body));
  // Decided once, from the width at opening.
  props.insert(QStringLiteral("dialogForm"), LayoutRules::modalIsDialog(host->width()));
  for (const char* key : {"actions", "preventDismiss", "bodyProperties"}) {
    const QString k = QString::fromLatin1(key);
    // A missing or null option is not passed on, which leaves the modal's own default in place.
    if (options.contains(k) && !options.value(k).isNull()) props.insert(k, options.value(k));
  }
  QQmlContext* ctx = qmlContext(context);
  // An item that was not made by QML may have no context; the one of this singleton then stands
  // in.
  QObject* modal = c->createWithInitialProperties(props, ctx ? ctx : qmlContext(this));
  if (!modal) {
    bugReportLog(QStringLiteral("theme"), QStringLiteral("error"), c->errorString());
    return nullptr;
  }
  modal->setParent(host);
  // The visual parent is separate from the QObject parent set above, and has to be in place before
  // open.
  modal->setProperty("parent", QVariant::fromValue(host));
  QQmlEngine::setObjectOwnership(modal, QQmlEngine::JavaScriptOwnership);
  QMetaObject::invokeMethod(modal, "open");
  return modal;
}

QObject* Modals::showChoiceSheet(QQuickItem* context, const QString& title, const QVariantList& options) {
  QQmlComponent* body = component("ChoiceSheetBody.qml", choiceBody_);
  if (!body || !body->isReady()) return nullptr;
  QVariantMap opts;
  opts.insert(QStringLiteral("bodyProperties"), QVariantMap{{QStringLiteral("options"), options}});
  return showAppModal(context, body, title, opts);
}

}  // namespace lk
