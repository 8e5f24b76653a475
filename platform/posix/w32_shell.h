// POSIX layer: shell.
#pragma once

#include "platform/posix/w32_base.h"

void CoTaskMemFree(LPVOID memory);
