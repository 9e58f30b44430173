// Test support: a PAM configuration of our own for the "kestrun" service,
// in which exactly one account and password pass: the password is checked
// by a script that pam_exec hands it to, so it travels through the logon's
// conversation as it does with the system's modules.
#ifndef KESTRUN_PLATFORM_TEST_PAM_H_
#define KESTRUN_PLATFORM_TEST_PAM_H_

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/logon.h"

// Writes the configuration into `folder` (which must exist and be private
// to the test) and points LogonUserW at it. The object restores the system's.
class TestPamService {
 public:
  TestPamService(const std::string& folder, const std::string& user, const std::string& password) {
    std::string script = folder + "/check-password";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "IFS= read -r given || true\n"
                          << "[ \"$PAM_USER\" = '" << user << "' ] && [ \"$given\" = '" << password << "' ]\n";
    chmod(script.c_str(), 0700);
    std::ofstream(folder + "/kestrun") << "auth required pam_exec.so quiet expose_authtok " << script << "\n"
                                       << "account required pam_permit.so\n";
    SetPamConfigFolderForTesting(folder);
  }
  ~TestPamService() { SetPamConfigFolderForTesting(""); }
  TestPamService(const TestPamService&) = delete;
  TestPamService& operator=(const TestPamService&) = delete;
};

#endif  // KESTRUN_PLATFORM_TEST_PAM_H_
