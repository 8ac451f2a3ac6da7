// File icons by name: the picture of a file row in the result window's file
// list, chosen from the file's name alone.
#pragma once

#include <QIcon>
#include <QString>

// The resource path of the picture for a file name: the first rule whose
// text the capitalised name contains anywhere, else the plain file picture.
QString IconPathForFileName(const QString &name);

// The same for the rows of the Find dialog's listings, where ".C" gives the C
// picture whatever else the name holds.
QString IconPathForFoundFileName(const QString &name);

// The icon for a file name, with the picture at 48 x 48. Icons are made once
// per picture and shared (GUI thread only).
QIcon IconForFileName(const QString &name);
// The icon of the Find dialog's rows: the picture of IconPathForFoundFileName
// at 64 x 64.
QIcon FoundFileIcon(const QString &name);

// The folder picture of every folder row, of the tree and of the lists.
const QIcon &FolderIcon();
