// Declarations of the Windows API subset that the POSIX layer provides, one header per area.
#pragma once

#include "platform/posix/w32_base.h"
#include "platform/posix/w32_files.h"
#include "platform/posix/w32_process.h"
#include "platform/posix/w32_security.h"
#include "platform/posix/w32_shell.h"
#include "platform/posix/w32_sync.h"
#include "platform/posix/w32_winhttp.h"
#include "platform/posix/w32_bcrypt.h"
