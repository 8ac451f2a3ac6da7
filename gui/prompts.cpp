/*
 * Shows the real message boxes and file dialogs, and keeps a list of the boxes waiting for an
 * answer so that CloseMessages can end, from code, those over a given window. A file-static
 * pointer selects the Prompts in use: the real dialogs unless SetCurrentPrompts put others in
 * place. AskQuestion and ShowMessage both go through that pointer, so whatever is in place answers
 * them.
 */
#include "gui/prompts.h"

#include <QFileDialog>
#include <QList>
#include <QPointer>

namespace {

// The boxes now waiting for an answer, innermost last.
QList<QPointer<QMessageBox>> openBoxes;

// True when widget is window or lies inside it.
bool within(const QWidget *widget, const QWidget *window)
{
    // False when either widget is null.
    return widget && window && (widget == window || window->isAncestorOf(widget));
}

} // namespace

QMessageBox::StandardButton DialogPrompts::Message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                                   const QString &text, QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton)
{
    // The box lives on the stack, so it can be listed only for the length of exec.
    QMessageBox box(icon, title, text, buttons, parent);
    // Texts may carry names read from media: never let them load anything.
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // Listed before exec so that CloseMessages can reach it while it is open, and taken off once
    // exec returns.
    openBoxes.append(&box);
    const int result = box.exec();
    openBoxes.removeAll(&box);
    // Any result that is not one of the offered buttons, such as the NoButton that CloseMessages
    // gives, is reported as NoButton.
    return buttons.testFlag(QMessageBox::StandardButton(result)) ? QMessageBox::StandardButton(result)
                                                                 : QMessageBox::NoButton;
}

QString DialogPrompts::SaveFileName(QWidget *parent, const QString &caption, const QString &proposedPath,
                                    const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, proposedPath, filter);
}

QString DialogPrompts::OpenFileName(QWidget *parent, const QString &caption, const QString &startFolder,
                                    const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, startFolder, filter);
}

QString DialogPrompts::ExistingFolder(QWidget *parent, const QString &caption, const QString &startFolder)
{
    return QFileDialog::getExistingDirectory(parent, caption, startFolder);
}

int DialogPrompts::CloseMessages(QWidget *window)
{
    int closed = 0;
    // QPointer entries of boxes already destroyed are null and skipped; done ends each matching
    // box's exec with NoButton.
    for (const QPointer<QMessageBox> &box : std::as_const(openBoxes))
        if (box && within(box->parentWidget(), window)) {
            box->done(QMessageBox::NoButton);
            ++closed;
        }
    return closed;
}

namespace {
DialogPrompts realPrompts;
Prompts *currentPrompts = &realPrompts;
} // namespace

Prompts &CurrentPrompts()
{
    return *currentPrompts;
}

void SetCurrentPrompts(Prompts *prompts)
{
    currentPrompts = prompts ? prompts : &realPrompts;
}

QMessageBox::StandardButton AskQuestion(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    return CurrentPrompts().Message(parent, icon, title, text, buttons, defaultButton);
}

void ShowMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    // Offers Ok only, with Ok as the default, and ignores the answer.
    CurrentPrompts().Message(parent, icon, title, text, QMessageBox::Ok, QMessageBox::Ok);
}
