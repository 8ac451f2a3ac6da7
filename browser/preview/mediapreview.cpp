#include "browser/preview/mediapreview.h"

#include "browser/preview/filepreview.h"

void MediaPreview::PreviewMovie(QTreeWidgetItem *row, int n, const QString &path)
{
    Q_UNUSED(row);
    Q_UNUSED(n);
    Q_UNUSED(path);
    FilePreview::ShowNoPreviewPicture(m_view);
}

void MediaPreview::PreviewAudio(QTreeWidgetItem *row, int n)
{
    Q_UNUSED(row);
    Q_UNUSED(n);
    FilePreview::ShowNoPreviewPicture(m_view);
}

void MediaPreview::RemoveMovieView()
{
}
