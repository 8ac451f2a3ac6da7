// Program-wide state of the application shell.
#pragma once

#include <QString>

// The application's Resources folder: one level above the folder of the
// executable, then "Resources".
extern QString ResourcesPath;
