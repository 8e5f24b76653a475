// POSIX layer: security.
#pragma once

#include "platform/posix/w32_base.h"

HLOCAL LocalFree(HLOCAL memory);
