// Real mail stores for tests: messages made with GMime, Maildir++ stores
// made by mblaze's own tools (mmkdir, mdeliver), Thunderbird-layout mbox
// trees, and the messages of a folder read back by parsing each with GMime.
#ifndef KESTRUN_TESTS_SUPPORT_MAIL_FIXTURE_H_
#define KESTRUN_TESTS_SUPPORT_MAIL_FIXTURE_H_

#include <set>
#include <string>
#include <vector>

namespace kestrun_test {

// Starts GMime for the test binary's life (once).
void StartGMime();

// True when mblaze's tools are installed.
bool HaveMblaze();

// A message made and written by GMime: subject, Message-ID (empty: none) and
// a text body.
std::string MakeMessage(const std::string& subject, const std::string& message_id,
                        const std::string& body);

// Makes a Maildir folder with mmkdir (a ".Name" folder is a Maildir++
// subfolder of the store at its parent).
void MakeMaildir(const std::string& folder);
// Delivers `message` into the Maildir folder with mdeliver; `seen` puts it
// into cur/ with the S flag. Returns the message file's path.
std::string Deliver(const std::string& folder, const std::string& message, bool seen);

// Writes the messages as an mbox file ("From " lines added, body lines that
// begin with "From " quoted).
void WriteMbox(const std::string& path, const std::vector<std::string>& messages);

// The subjects of every message of a Maildir folder (cur/ and new/), or of
// an mbox file, each message parsed with GMime; a message that does not
// parse gives "<unparsable>".
std::multiset<std::string> MaildirSubjects(const std::string& folder);
std::multiset<std::string> MboxSubjects(const std::string& path);

// Runs a program with arguments (no shell); its exit status, its standard
// output in `output`.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output);

}  // namespace kestrun_test

#endif  // KESTRUN_TESTS_SUPPORT_MAIL_FIXTURE_H_
