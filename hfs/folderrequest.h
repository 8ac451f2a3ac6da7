// One blocking request of the HFS engine to the folder receiver: the engine
// posts it and waits until the receiver has carried it out in its own thread,
// or until the request is released (a window closing, the engine object being
// destroyed), in which case the engine gets no row and ends its passes.
#pragma once

#include "media/resultitems.h"

#include <QMutex>
#include <QString>
#include <QWaitCondition>

struct DRIVEINFO;
class QTreeWidgetItem;

struct FolderRequest {
    enum Kind { AddFolder, VolumeRoot, CreateRoot };
    enum State { Pending, Running, Done, Released };

    Kind kind = AddFolder;
    ITEMINFO record{};
    QString name;
    const DRIVEINFO *source = nullptr;

    QMutex lock;
    QWaitCondition finished;
    State state = Pending;
    QTreeWidgetItem *row = nullptr;

    // Receiver side: true when the request is still wanted; it is then Running
    // and can no longer be released.
    bool begin()
    {
        QMutexLocker locker(&lock);
        if (state != Pending)
            return false;
        state = Running;
        return true;
    }
    void finish(QTreeWidgetItem *result)
    {
        QMutexLocker locker(&lock);
        row = result;
        state = Done;
        finished.wakeAll();
    }
    // Either side: a request not yet taken up is given up.
    void release()
    {
        QMutexLocker locker(&lock);
        if (state == Pending) {
            state = Released;
            finished.wakeAll();
        }
    }
    // Engine side: true when carried out, false when released.
    bool waitForResult()
    {
        QMutexLocker locker(&lock);
        while (state == Pending || state == Running)
            finished.wait(&lock);
        return state == Done;
    }
};
