// Helpers of the recovery tests: running the checker on a fixture's
// destination catalog, describing its problems, and damaging pieces.
#ifndef KESTRUN_TESTS_RECOVERY_RECOVERY_FIXTURE_H_
#define KESTRUN_TESTS_RECOVERY_RECOVERY_FIXTURE_H_

#include <cstdint>
#include <string>

#include "recovery/backup_check.h"
#include "tests/restore/restore_fixture.h"

// Runs CheckBackup on `catalog` (a Linux path); fails the test when it does
// not run.
CheckSummary RunCheck(const std::string& catalog, bool read_data, int set = 0);

// One line per problem, for failure messages and searches.
std::string Describe(const CheckSummary& summary);

// Flips the byte at `offset` of the file.
void FlipByte(const std::string& path, uint64_t offset);

// Adds to `source` links and a special file as the backup stores them:
// links/relative -> "../linked/first.txt", links/dangling -> "no/such
// target", special/fifo (0640), and linked/first.txt (0640, kLinkedContent)
// with a second name other/second.txt.
void AddLinksTree(const std::string& source);
inline constexpr const char* kLinkedContent = "one file, two names\n";

#endif  // KESTRUN_TESTS_RECOVERY_RECOVERY_FIXTURE_H_
