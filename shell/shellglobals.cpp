/*
 * Holds the definition of the Resources folder path, which is empty until set.
 */
#include "shell/shellglobals.h"

QString ResourcesPath;
