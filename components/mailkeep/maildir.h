// Maildir folders: their messages, identified by their unique names (the
// file name up to the ':' that begins the flags), read, and delivered the
// Maildir way (written into tmp/, then linked into cur/ or new/).
#ifndef KESTRUN_COMPONENTS_MAILKEEP_MAILDIR_H_
#define KESTRUN_COMPONENTS_MAILKEEP_MAILDIR_H_

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace mailkeep {

struct MaildirMessage {
  std::string subfolder;  // "cur" or "new"
  std::string name;       // file name, flags included
};

// The unique part of a message file name.
std::string UniqueOf(const std::string& file_name);

// True for a name a message file may have (no '/', not hidden, not empty).
bool IsMessageFileName(const std::string& name);

// The messages of the folder at `folder`, cur/ first, names sorted.
std::vector<MaildirMessage> ListMessages(const std::string& folder);

// The unique names of every message in cur/ and new/ of `folder`.
std::set<std::string> UniqueNames(const std::string& folder);

// Reads a listed message. A mail program may have moved it from new/ to cur/
// or changed its flags since it was listed; it is then looked for again by
// its unique name (and `message` updated). False when it is gone (deleted
// meanwhile); `*error` is then 0, or the error of a failed read.
bool ReadMessage(const std::string& folder, MaildirMessage* message, std::string* bytes,
                 time_t* modified, uint32_t* error);

// Makes the folder with cur/, new/ and tmp/ (mode 0700) when missing; a
// subfolder of a Maildir++ tree also gets its "maildirfolder" marker.
uint32_t MakeMaildirFolder(const std::string& folder, bool subfolder);

// Delivers `bytes` as message file `name` into `subfolder` ("cur" or "new")
// of `folder`, with last-write time `modified` (0: now). An existing file of
// that name is never replaced. 0 or the Win32 error.
uint32_t DeliverMessage(const std::string& folder, const std::string& subfolder,
                        const std::string& name, std::string_view bytes, time_t modified);

}  // namespace mailkeep

#endif  // KESTRUN_COMPONENTS_MAILKEEP_MAILDIR_H_
