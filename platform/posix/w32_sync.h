// POSIX layer: sync.
#pragma once

#include "platform/posix/w32_base.h"
