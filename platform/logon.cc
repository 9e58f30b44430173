/*
 * Checks a user name and password through PAM and turns the account into a token. LogonUserW
 * refuses foreign domains before PAM is asked, lets Converse supply the answers, and requires both
 * authentication and the account check to pass. Only then are the uid, gid and groups looked up
 * and wrapped in a token handle. A failure after the parameter check sets a Win32 error and leaves
 * the caller's handle null.
 */
#include "platform/logon.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/identity.h"
#include "platform/system_files.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

constexpr const char* kPamService = "kestrun";

// Answers PAM's prompts: the password for hidden ones, the user for echoed
// ones. Texts and errors shown by modules need no answer.
int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data) {
  const auto* answers = static_cast<const std::pair<std::string, std::string>*>(data);
  // calloc leaves resp null for messages that need no answer. On success PAM takes over the array
  // and the texts, which is why they come from the C heap.
  auto* replies = static_cast<struct pam_response*>(calloc(static_cast<size_t>(count), sizeof(struct pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const char* text = nullptr;
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) text = answers->second.c_str();
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON) text = answers->first.c_str();
    if (text != nullptr) {
      replies[i].resp = strdup(text);
      if (replies[i].resp == nullptr) {
        // PAM gets nothing on failure, so the copies made so far are wiped and freed here.
        for (int j = 0; j < i; ++j) {
          if (replies[j].resp != nullptr) {
            explicit_bzero(replies[j].resp, strlen(replies[j].resp));
            free(replies[j].resp);
          }
        }
        free(replies);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

// Null, empty, "." and this computer's name, in any ASCII case, are local.
bool IsLocalDomain(LPCWSTR domain) {
  std::u16string name = domain == nullptr ? u"" : std::u16string(domain);
  if (name.empty() || name == u".") return true;
  char16_t computer[256];
  DWORD size = 256;
  if (!GetComputerNameW(computer, &size)) return false;
  // Here size excludes the terminator, unlike GetUserNameW.
  std::u16string here(computer, size);
  if (name.size() != here.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (AsciiUpper(name[i]) != AsciiUpper(here[i])) return false;
  }
  return true;
}

DWORD ErrorFromPam(int pam_result) {
  switch (pam_result) {
    case PAM_ACCT_EXPIRED:
      return ERROR_ACCOUNT_EXPIRED;
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_AUTHTOK_EXPIRED:
      return ERROR_PASSWORD_MUST_CHANGE;
    case PAM_PERM_DENIED:
      return ERROR_ACCOUNT_RESTRICTION;
    case PAM_BUF_ERR:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_LOGON_FAILURE;
  }
}

// The account's credentials: its uid, primary gid and every group it is in.
bool AccountCredentials(const std::string& user, Credentials* credentials) {
  struct passwd entry;
  struct passwd* found = nullptr;
  // Holds the strings that entry points to, so it must live as long as found is used.
  std::string scratch(16384, '\0');
  if (getpwnam_r(user.c_str(), &entry, scratch.data(), scratch.size(), &found) != 0 || found == nullptr) {
    return false;
  }
  credentials->uid = found->pw_uid;
  credentials->gid = found->pw_gid;
  int count = 32;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // When the list is too short, getgrouplist returns -1 and sets count to the number needed: with
  // 40 groups the first call fails, the vector grows to 40, and the second succeeds.
  while (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
  }
  groups.resize(static_cast<size_t>(count));
  credentials->groups = std::move(groups);
  return true;
}

}  // namespace

BOOL LogonUserW(LPCWSTR user_name, LPCWSTR domain, LPCWSTR password, DWORD /*logon_type*/,
                DWORD /*logon_provider*/, HANDLE* token) {
  if (token == nullptr || user_name == nullptr || user_name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = nullptr;
  if (!IsLocalDomain(domain)) {
    SetLastError(ERROR_NO_SUCH_DOMAIN);
    return FALSE;
  }
  std::pair<std::string, std::string> answers(Utf16ToUtf8(user_name),
                                              password == nullptr ? std::string() : Utf16ToUtf8(password));
  // PAM passes this pointer to Converse, so answers must outlive pam_end.
  struct pam_conv conversation = {Converse, &answers};
  pam_handle_t* pam = nullptr;
  std::string config_folder = SystemFilePath(SystemFile::kPamConfigFolder);
  int result = pam_start_confdir(kPamService, answers.first.c_str(), &conversation,
                                 config_folder.empty() ? nullptr : config_folder.c_str(), &pam);
  if (result == PAM_SUCCESS) result = pam_authenticate(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // A right password is not enough: an expired or barred account is refused here.
  if (result == PAM_SUCCESS) result = pam_acct_mgmt(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (pam != nullptr) pam_end(pam, result);
  // Comes before the result is looked at, so this password copy is wiped on success and failure
  // alike.
  explicit_bzero(answers.second.data(), answers.second.size());
  if (result != PAM_SUCCESS) {
    SetLastError(ErrorFromPam(result));
    return FALSE;
  }
  Credentials credentials;
  if (!AccountCredentials(answers.first, &credentials)) {
    SetLastError(ERROR_LOGON_FAILURE);
    return FALSE;
  }
  *token = CreateTokenHandle(std::move(credentials));
  return TRUE;
}
