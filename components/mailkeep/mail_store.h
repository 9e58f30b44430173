// The folders of a mail store on disk: its layout recognised from what the
// folder holds, every folder with its place, name and category, and the
// choice of folders by name or category.
#ifndef KESTRUN_COMPONENTS_MAILKEEP_MAIL_STORE_H_
#define KESTRUN_COMPONENTS_MAILKEEP_MAIL_STORE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace mailkeep {

enum class Layout { kMaildir, kMboxTree, kMboxFile };

const char* LayoutName(Layout layout);
bool LayoutFromName(const std::string& name, Layout* layout);

struct MailFolder {
  int32_t category = 0;  // MailFolderCategory; 0 for an ordinary folder
  std::string name;      // UTF-8, levels separated by '/': "Archive/2024"
  // Where the folder lies below the store's root. Maildir: "" for the root
  // (the Inbox), ".Sent", ".Sent.2024"; mbox tree: "Inbox",
  // "Archive.sbd/2024"; single mbox file: "".
  std::string place;
};

struct MailStore {
  Layout layout = Layout::kMaildir;
  std::string root;  // Linux path of the store's folder or mbox file
  std::vector<MailFolder> folders;
};

// Reads the store at `root`: 0, or ERROR_FILE_NOT_FOUND/ERROR_PATH_NOT_FOUND
// for a missing store, ERROR_INVALID_DATA for a folder that holds no store,
// the system's error otherwise.
uint32_t ReadStore(const std::string& root, MailStore* store);

// The category a top-level folder of this name stands for, 0 for none.
int32_t CategoryOfName(const std::string& name);
// "Inbox", "SentItems", ... for a category, "" for 0 and unknown numbers.
const char* CategoryName(int32_t category);

// What one folder record asks for.
struct FolderChoice {
  int32_t category = 0;
  std::u16string name;  // as the record holds it: at most 49 units
};

// The indexes into `folders` that `choices` select, each once, in folder
// order; every folder for no choices. False when a choice selects nothing.
bool ChooseFolders(const std::vector<MailFolder>& folders, const std::vector<FolderChoice>& choices,
                   std::vector<size_t>* chosen);

// True when `place` is a well-formed place of that layout (no "." or ".."
// levels, no absolute or empty parts), so that it never leaves the store.
bool IsSafePlace(Layout layout, const std::string& place);

}  // namespace mailkeep

#endif  // KESTRUN_COMPONENTS_MAILKEEP_MAIL_STORE_H_
