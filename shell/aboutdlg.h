// The about box: the product's name, version and file systems, a few facts
// about the machine, the configured contact lines and support links.
#pragma once

#include "ui_aboutdlg.h"

#include <QDialog>

class SystemFactsSource;
struct SystemFacts;

class AboutDlg : public QDialog, public Ui::AboutDialog
{
    Q_OBJECT
public:
    // facts: where the machine's facts come from; this machine when null.
    explicit AboutDlg(QWidget *parent = nullptr, const SystemFactsSource *facts = nullptr);
    ~AboutDlg() override;

private:
    void FillSystemInfo(const SystemFacts &facts);
    void SetLink(QLabel *label, const QString &address, const QString &text);
    // A contact row's value: the setting, or "not configured" when empty.
    void SetContact(QLabel *label, const QString &value);
    // Makes every text fit the width of its label at the font in use.
    void FitTextsToColumns();
};
