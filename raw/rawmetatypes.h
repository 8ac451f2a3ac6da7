// ITEMINFO travels by value through the raw worker's queued folder signals.
#pragma once

#include "media/resultitems.h"

#include <QMetaType>

Q_DECLARE_METATYPE(ITEMINFO)
