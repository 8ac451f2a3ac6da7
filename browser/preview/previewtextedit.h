// The text view of the preview. Recovered text is shown as it is, HTML
// rendered, but nothing it names is ever loaded: a picture, a style sheet or
// any other resource reads as a harmless placeholder, so a text holding
// <img src="/dev/zero"> cannot make the program read a file.
#pragma once

#include <QTextEdit>

class PreviewTextEdit : public QTextEdit
{
    Q_OBJECT
public:
    using QTextEdit::QTextEdit;

    QVariant loadResource(int type, const QUrl &name) override;
};
