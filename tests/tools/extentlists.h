// Extent lists for tests: the singly linked EXTENTNODE list of
// (first block, block count) pairs, in order. The caller frees it.
#pragma once

#include "media/resultitems.h"

#include <QList>
#include <QPair>
#include <cstdint>

namespace extentlists {

inline EXTENTNODE *ExtentList(const QList<QPair<uint32_t, uint32_t>> &extents)
{
    EXTENTNODE *head = nullptr;
    EXTENTNODE *tail = nullptr;
    for (const auto &e : extents) {
        EXTENTNODE *node = NewExtentNode(e.first, e.second);
        (tail ? tail->next : head) = node;
        tail = node;
    }
    return head;
}

} // namespace extentlists
