// The volume refresh that follows device enumeration.
#pragma once

#include <QObject>

class GetVol : public QObject
{
    Q_OBJECT
public:
    GetVol() = default;

    // Appends the volume records of every block-storage device and names the
    // mounted ones.
    void FindVolumes();
};
