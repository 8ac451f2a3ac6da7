/*
 * One shared PlatformPaths, made on first use; tests edit it.
 */
#include "platform/platformpaths.h"

PlatformPaths &CurrentPlatformPaths()
{
    static PlatformPaths paths;
    return paths;
}
