// Helpers that more than one of the result window's files use.
#pragma once

#include "media/driveinfo.h"

#include <QFont>
#include <QFontMetrics>
#include <QString>
#include <QTreeWidget>

#include <cstddef>

namespace fileviewhelpers {

inline QString lastPathPart(const QString &text)
{
    return text.mid(text.lastIndexOf(QLatin1Char('/')) + 1);
}

inline QString fieldText(const char *field, size_t capacity)
{
    return QString::fromUtf8(TextField(field, capacity));
}

template <size_t N> inline QString fieldText(const char (&field)[N])
{
    return fieldText(field, N);
}

// The font of the lists: "Lucida Grande" at 11 points as a Mac draws it (11
// pixels), or where it is missing a narrow face at the largest size at which
// a date still fits its 120-pixel column.
inline const QFont &listFont()
{
    static const QFont font = [] {
        QFont f;
        f.setFamilies({QStringLiteral("Lucida Grande"), QStringLiteral("DejaVu Sans Condensed"),
                       QStringLiteral("DejaVu Sans")});
        const QString sample = QStringLiteral("00/00/0000 00:00:00  ");
        for (int pixels = 13; pixels > 9; --pixels) {
            f.setPixelSize(pixels);
            if (QFontMetrics(f).horizontalAdvance(sample) <= 112)
                break;
        }
        return f;
    }();
    return font;
}

// Check boxes of many rows at once. Each change would have the model look up
// the row's place among its siblings, a search that makes a large folder's
// rows quadratic: the model stays quiet meanwhile and the view redraws once.
class BulkCheckChange
{
public:
    explicit BulkCheckChange(QTreeWidget *tree) : m_tree(tree), m_wasBlocked(tree->model()->blockSignals(true)) {}
    ~BulkCheckChange()
    {
        m_tree->model()->blockSignals(m_wasBlocked);
        m_tree->viewport()->update();
    }
    BulkCheckChange(const BulkCheckChange &) = delete;
    BulkCheckChange &operator=(const BulkCheckChange &) = delete;

private:
    QTreeWidget *m_tree;
    bool m_wasBlocked;
};

} // namespace fileviewhelpers
