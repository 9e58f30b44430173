// The shipped library's system files: always the system's own.
#include "platform/system_files.h"

std::string SystemFilePath(SystemFile file) { return SystemDefaultPath(file); }
