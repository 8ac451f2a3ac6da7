// The pictures of the three mode buttons, at rest and under the mouse, on the
// main window's recovery tab and on the recovery-from-image page.
#pragma once

#include <QString>

inline const QString QuickPicture = QStringLiteral(":/images/btn_Standard.png");
inline const QString AdvancePicture = QStringLiteral(":/images/btn_AdvanceScan.png");
inline const QString DeletedPicture = QStringLiteral(":/images/btn_DeletedFile.png");
inline const QString QuickHoverPicture = QStringLiteral(":/images/img_CloneQuick.png");
inline const QString AdvanceHoverPicture = QStringLiteral(":/images/img_AdvanceClone.png");
inline const QString DeletedHoverPicture = QStringLiteral(":/images/img_CloneDeleted.png");
