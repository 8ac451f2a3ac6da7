// Every question and message box, and every file dialog, of the windows goes
// through Prompts, so that tests can answer them without a modal loop.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

class Prompts
{
public:
    virtual ~Prompts() = default;

    // A message box; returns the button chosen, NoButton when it was closed
    // otherwise. The text is shown as plain text, whatever it holds.
    virtual QMessageBox::StandardButton Message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                                const QString &text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) = 0;
    // The standard file dialogs; an empty result means the user cancelled.
    virtual QString SaveFileName(QWidget *parent, const QString &caption, const QString &proposedPath,
                                 const QString &filter) = 0;
    virtual QString OpenFileName(QWidget *parent, const QString &caption, const QString &startFolder,
                                 const QString &filter) = 0;
    virtual QString ExistingFolder(QWidget *parent, const QString &caption, const QString &startFolder) = 0;
    // Closes, from code, the message boxes open over window or one of its
    // children, when what they ask about has ended; each of them returns
    // NoButton. Returns how many were closed. Prompts that never keep a box
    // open have none to close.
    virtual int CloseMessages(QWidget *window)
    {
        Q_UNUSED(window);
        return 0;
    }
};

// The real dialogs.
class DialogPrompts : public Prompts
{
public:
    QMessageBox::StandardButton Message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    QString SaveFileName(QWidget *parent, const QString &caption, const QString &proposedPath,
                         const QString &filter) override;
    QString OpenFileName(QWidget *parent, const QString &caption, const QString &startFolder,
                         const QString &filter) override;
    QString ExistingFolder(QWidget *parent, const QString &caption, const QString &startFolder) override;
    int CloseMessages(QWidget *window) override;
};

// The prompts in use: the real dialogs unless a test has put others in place.
Prompts &CurrentPrompts();
// nullptr puts the real dialogs back. The caller keeps ownership.
void SetCurrentPrompts(Prompts *prompts);

// Shorthands for the common boxes.
QMessageBox::StandardButton AskQuestion(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
void ShowMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text);
