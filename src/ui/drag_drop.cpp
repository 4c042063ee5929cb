/*
 * Converts between lists of local paths and the address lists that Qt drag and drop carries, with
 * TDrop for the way out and TDrag for the way in.
 */
#include "ui/drag_drop.h"

#include <QDrag>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "core/common.h"

QMimeData* TDrop::createDropFiles() const {
  QList<QUrl> urls;
  for (const auto& p : paths_) urls << QUrl::fromLocalFile(QString::fromStdU16String(p));
  auto* mime = new QMimeData;
  mime->setUrls(urls);
  return mime;
}

void TDrop::doDragDrop(QWidget* source) const {
  // Qt deletes the drag object after the drag, and the drag owns the data given to it.
  auto* drag = new QDrag(source);
  drag->setMimeData(createDropFiles());
  // Only a copy: the received file stays where the client keeps it.
  drag->exec(Qt::CopyAction, Qt::CopyAction);
}

TJson TDrag::getDropFiles(const QMimeData& data) {
  Json::Value files(Json::arrayValue);
  for (const QUrl& url : data.urls()) {
    if (url.isLocalFile()) files.append(util::getFileInfoJson(url.toLocalFile().toStdU16String()).value);
  }
  return TJson(files);
}

// Stops at the first local file and reads no file information, unlike getDropFiles.
bool TDrag::hasFiles(const QMimeData& data) {
  for (const QUrl& url : data.urls()) {
    if (url.isLocalFile()) return true;
  }
  return false;
}
