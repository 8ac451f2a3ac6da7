// Prompts for tests: every box and dialog is recorded and answered from a
// script, in order, without showing anything.
#pragma once

#include "gui/prompts.h"

#include <QEventLoop>
#include <QList>
#include <QStringList>

class ScriptedPrompts : public Prompts
{
public:
    struct Shown {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        const QWidget *parent = nullptr;
        bool closedByCode = false;   // held open, then closed by CloseMessages
    };
    struct FileDialog {
        QString kind;       // "save", "open" or "folder"
        QString caption;
        QString start;      // proposed path or start folder
        QString filter;
    };

    // Answers to the message boxes; when they run out, the box's default
    // button (Ok when it has none) is the answer.
    QList<QMessageBox::StandardButton> answers;
    // Not a button: the box so answered stays open, its Message running the
    // event loop, until CloseMessages closes it (NoButton) or AnswerHeld
    // answers it.
    static constexpr QMessageBox::StandardButton HoldOpen = QMessageBox::StandardButton(QMessageBox::FlagMask);
    // True while a box is held open.
    bool Holding() const { return !m_held.isEmpty(); }
    // Answers the innermost box held open.
    void AnswerHeld(QMessageBox::StandardButton answer);
    // Answers to the file dialogs; when they run out, the dialog is cancelled.
    QStringList paths;

    QList<Shown> shown;
    QList<FileDialog> dialogs;

    QMessageBox::StandardButton Message(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                        const QString &text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    QString SaveFileName(QWidget *parent, const QString &caption, const QString &proposedPath,
                         const QString &filter) override;
    QString OpenFileName(QWidget *parent, const QString &caption, const QString &startFolder,
                         const QString &filter) override;
    QString ExistingFolder(QWidget *parent, const QString &caption, const QString &startFolder) override;
    int CloseMessages(QWidget *window) override;

private:
    struct Held {
        QWidget *parent;
        qsizetype shownAt;
        QEventLoop *loop;
        QMessageBox::StandardButton *answer;
    };
    QList<Held> m_held;

    QString nextPath(const QString &kind, const QString &caption, const QString &start, const QString &filter);
};

// Puts scripted prompts in place for as long as it lives.
class ScopedScriptedPrompts : public ScriptedPrompts
{
public:
    ScopedScriptedPrompts() { SetCurrentPrompts(this); }
    ~ScopedScriptedPrompts() override { SetCurrentPrompts(nullptr); }
    ScopedScriptedPrompts(const ScopedScriptedPrompts &) = delete;
    ScopedScriptedPrompts &operator=(const ScopedScriptedPrompts &) = delete;
};
