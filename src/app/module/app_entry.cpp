#include "app_entry.h"

#include "app/app_graph.h"

namespace lk {

AppEntry::AppEntry(QObject* parent) : QObject(parent), graph_(new AppGraph(this)) {
  connect(graph_, &AppGraph::filesOpened, this, &AppEntry::incomingFilesChanged);
}

AppEntry::~AppEntry() = default;

void AppEntry::start() { QCoro::connect(graph_->start(), this, [] {}); }

QStringList AppEntry::incomingFiles() const { return graph_->incomingFiles(); }

bool AppEntry::galleryRequested() const { return qEnvironmentVariable("LARKSPEN_GALLERY") == QLatin1String("1"); }

}  // namespace lk
