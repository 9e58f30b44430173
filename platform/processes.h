// Processes, their main modules and their tokens, read from /proc.
//
// A process HANDLE holds an open descriptor of the process's /proc folder, so
// it keeps naming that process even if its id is reused later; once the
// process has ended, calls on the handle fail with ERROR_INVALID_PARAMETER
// (as for an id that does not exist). Whether another account's process can
// be looked into is decided by Linux: without the privilege, reading its
// executable fails with ERROR_ACCESS_DENIED.
//
// Modules: only the main module (the executable) is listed; its HMODULE is
// the address at which the executable is mapped. Shared objects are not
// listed. EnumProcesses and OpenProcessToken consult the fault seam
// (fault_injection.h) under their names, with "/proc" and "/proc/<pid>"
// ("/proc/self" for the calling process) as paths. GetModuleBaseNameW gives the file name of the executable (without
// the " (deleted)" Linux appends for a replaced file).
#ifndef KESTRUN_PLATFORM_PROCESSES_H_
#define KESTRUN_PLATFORM_PROCESSES_H_

#include <sys/types.h>

#include "platform/handle.h"
#include "platform/module.h"
#include "platform/win_types.h"

constexpr DWORD PROCESS_QUERY_INFORMATION = 0x400;
constexpr DWORD PROCESS_VM_READ = 0x10;
constexpr DWORD PROCESS_ALL_ACCESS = 0x1FFFFF;

// The object behind a process HANDLE.
class ProcessHandle : public HandleObject {
 public:
  ProcessHandle(pid_t pid, int proc_fd) : pid_(pid), proc_fd_(proc_fd) {}
  ~ProcessHandle() override;
  pid_t pid() const { return pid_; }
  int proc_fd() const { return proc_fd_; }

 private:
  pid_t pid_;
  int proc_fd_;
};

// The ids of the running processes in ascending order, as many as fit in
// `bytes`. `*bytes_returned` is the number of bytes written.
BOOL EnumProcesses(DWORD* process_ids, DWORD bytes, DWORD* bytes_returned);

// A HANDLE to process `process_id`, or null with ERROR_INVALID_PARAMETER when
// there is no such process. The access asked for is not checked here.
HANDLE OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id);

// The pseudo handle of the calling process (not to be closed).
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();

// The main module of the process. `*needed` is the bytes the whole list
// takes. Fails for processes without an executable (kernel threads).
BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* needed);

// The file name of the module (null: the main module), cut to size - 1
// units. Returns the units written without the terminator, 0 on failure.
DWORD GetModuleBaseNameW(HANDLE process, HMODULE module, LPWSTR base_name, DWORD size);

// A token of the process's effective identity: its uid, gid and groups. For
// the calling process, the identity its threads revert to.
BOOL OpenProcessToken(HANDLE process, DWORD desired_access, HANDLE* token);

#endif  // KESTRUN_PLATFORM_PROCESSES_H_
