// Declarations of the Windows API subset that the POSIX platform provides, one header per area.
#pragma once

#include "platform/posix/crypto/w32_bcrypt.h"
#include "platform/posix/files/w32_files.h"
#include "platform/posix/files/w32_shell.h"
#include "platform/posix/kernel/w32_base.h"
#include "platform/posix/kernel/w32_sync.h"
#include "platform/posix/process/w32_process.h"
#include "platform/posix/security/w32_security.h"
#include "platform/posix/winhttp/w32_winhttp.h"
