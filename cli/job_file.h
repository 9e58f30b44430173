// Job files: "Jobs/<id>.xml" in the home, the XML document the library reads
// at every backup.
//
// The host writes one `job_def` root with the options as attributes
// (compression, password = the sealed password text, Hint, key_size,
// backup_count), one `source`/`host`/`filesystem` with a `node` per selected
// path and an `exclude` per exclusion, an `outlook` with a `pst` per mail
// store (its chosen folders as `item`s), and a `destination` with media_type "hard_disk" and one `path`; a
// disc job has media_type "optical_disk", the recorder's drive root as its
// path ("E:\\") and an `optical_disk` element with the disc label (`name`).
// A destination on a remote agent has media_type "agent" and the agent's
// `host`, `ip`, `user` and `password` (sealed) as attributes.
// Paths are in drive-letter form.
//
// Reading follows the library's rules: "the x below E" is the first element
// named x among all descendants of E, "every x below E" all of them; values
// are attributes; a missing one reads as empty or 0. Documents are parsed
// without fetching anything and without expanding entities.
#ifndef KESTRUN_CLI_JOB_FILE_H_
#define KESTRUN_CLI_JOB_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

constexpr char16_t kOpticalDiskMediaType[] = u"optical_disk";

struct JobNode {
  std::u16string path;                   // drive-letter form
  std::vector<std::u16string> ext_types;  // search type names, none for a whole path
};

// A mail folder chosen in a mail store (`item` below `pst`).
struct JobMailFolder {
  std::u16string name;
  int32_t type = 0;  // the folder's category: 1 Inbox, 2 Outbox, 3 Sent, ...; 0 none
};

// An `exclude` below `filesystem`: a path pattern or a tag file name.
struct JobExcludeRule {
  std::u16string pattern;
  std::u16string if_present;
};

struct JobSpec {
  std::u16string name;
  bool compression = false;
  std::u16string sealed_password;  // Base64 of the sealed blob; empty: not encrypted
  std::u16string hint;
  int32_t key_size = 0;
  int32_t backup_count = 0;
  uint64_t free_space_alert_size = 0;
  std::u16string media_type;
  std::u16string destination;  // drive-letter form (on the agent, as the agent names it)
  std::u16string disc_label;   // `name` of `optical_disk`; empty: the library's default
  // A remote agent destination: host name, address, user, sealed password.
  std::u16string agent_host;
  std::u16string agent_ip;
  std::u16string agent_user;
  std::u16string agent_sealed_password;
  std::vector<JobNode> nodes;   // of every host
  std::vector<std::u16string> removable_types;
  std::vector<std::u16string> mail_stores;                // drive-letter form
  std::vector<std::vector<JobMailFolder>> mail_folders;  // of each store, same order
  std::vector<JobExcludeRule> excludes;
  bool one_file_system = false;  // `one_file_system` of `filesystem`: mounted folders are not entered
  // Read by this host only: the destination may be made when missing, and
  // the mount point it lay on when the job was made ("" for the root file
  // system), which it must still lie on.
  bool create_destination = false;
  std::string destination_mount;
};

// The document text of a job. False with `error` when a text cannot be held
// by an XML document (lone surrogates, control characters).
bool RenderJobFile(const JobSpec& job, std::string* document, std::string* error);

// Reads a job file. False with `error` when it cannot be read or parsed.
bool ReadJobFile(const std::string& path, JobSpec* job, std::string* error);

// The key size the library uses: key_size when 128, 192 or 256, else 128;
// 0 without a password.
int32_t EffectiveKeySize(const JobSpec& job);

}  // namespace cli

#endif  // KESTRUN_CLI_JOB_FILE_H_
