// The file-type filter dialog of the result window: gathers name patterns
// from three preset groups or typed in, and makes them the active filter
// (FilterListHead, FilterExcludeMode) in include mode (only the files that
// match are saved) or exclude mode (they are left out). The active filter is
// program-wide and outlives the dialog; each saving run applies it.
#pragma once

#include "ui_filefilterdialog.h"

#include <QDialog>
#include <QStringList>
#include <cstdint>

class FileFilterDlg : public QDialog, public Ui::FileFilterDialog
{
    Q_OBJECT
public:
    explicit FileFilterDlg(QWidget *parent = nullptr);
    ~FileFilterDlg() override;

    // The patterns gathered in the dialog, in the order they were added.
    const QStringList &Patterns() const { return m_patterns; }
    // The three preset groups of the combo box.
    static QStringList PresetGroups();

signals:
    void removeFileFilterActivated();
    void removeFileFilterDeactivated();

public slots:
    void AddFilterFileToList();
    void RemoveFilterFileFromList();
    void IncludeFilterFile();
    void ExcludeFilterFile();
    void OnRemoveFilterAdded();
    void OnCancel();
    void SetCmbToolTip(const QString &text);
    void OnFileFilterHelp();

private:
    void LoadActiveFilter();
    void FillFilterPresets();
    void BuildActiveFilter(uint8_t excludeMode);
    void SetListButtonsEnabled(bool on);

    QStringList m_presets;
    QStringList m_patterns;
};
