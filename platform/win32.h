// The whole Win32 layer in one include, for engine code that reads like the
// Windows API it was written against: files, searches, times, paths, the
// settings reader, and the identity, session, volume,
// backup-stream, encrypted-file, data-protection and known-folder calls.
#ifndef KESTRUN_PLATFORM_WIN32_H_
#define KESTRUN_PLATFORM_WIN32_H_

#include "base/name_escape.h"
#include "platform/attributes.h"
#include "platform/backup_stream.h"
#include "platform/data_protection.h"
#include "platform/drive_map.h"
#include "platform/encrypted_raw.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/format.h"
#include "platform/handle.h"
#include "platform/identity.h"
#include "platform/logon.h"
#include "platform/module.h"
#include "platform/network_drives.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/sessions.h"
#include "platform/settings.h"
#include "platform/shell_folders.h"
#include "platform/text.h"
#include "platform/times.h"
#include "platform/volumes.h"
#include "platform/win_error.h"
#include "platform/win_types.h"

#endif  // KESTRUN_PLATFORM_WIN32_H_
