// The four server callbacks of the EXTENSION_CONTROL_BLOCK.
#pragma once

#include "Platform.h"

#include <httpext.h>

void InstallIsapiCallbacks(EXTENSION_CONTROL_BLOCK& ecb);
