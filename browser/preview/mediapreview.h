// The movie and audio previews of the selected file, which play a copy of
// the file's beginning in the movie view. The movie view is not built yet:
// until it is, both previews show the no-preview picture and there is no
// movie view to remove.
#pragma once

#include <QString>

class QFileView;
class QTreeWidgetItem;

class MediaPreview
{
public:
    explicit MediaPreview(QFileView *view) : m_view(view) {}

    // The selected row of a movie, an integer passed on, the copy to load
    // (empty: make one).
    void PreviewMovie(QTreeWidgetItem *row, int n, const QString &path);
    // The selected row of an audio file; the integer is not used.
    void PreviewAudio(QTreeWidgetItem *row, int n);
    // Pauses and deletes the movie view, if one was made; every other
    // preview does this before it shows anything.
    void RemoveMovieView();

private:
    QFileView *m_view;
};
