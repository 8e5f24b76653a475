// POSIX layer: files.
#pragma once

#include "platform/posix/w32_base.h"
