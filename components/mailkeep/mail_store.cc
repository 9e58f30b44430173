/*
 * Recognises a mail store from its contents, lists its folders and picks among them. ReadStore
 * tries a single mbox file, then Maildir, then a tree of mbox files, and the first layout that
 * yields a folder wins. The readers record for each folder a place relative to the root and a
 * readable name, and give top-level folders a category from one shared name table. ChooseFolders
 * works on that list and returns indexes into it, so the list must not change in between.
 * IsSafePlace checks a place string by itself, without touching the disk.
 */
#include "components/mailkeep/mail_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "components/mailkeep/mailkeep.h"
#include "platform/win_error.h"

namespace mailkeep {
namespace {

// The English names a store gives its standard folders, first the one the
// store's own programs use. Neither Maildir++ nor Thunderbird's mbox tree
// records special-use flags in the store itself, so the usual alternative
// names of the common mail programs are recognised too.
struct CategoryNames {
  int32_t category;
  const char* category_name;
  // Matched without regard to ASCII case by CategoryOfName; category_name above is what
  // CategoryName returns and is not itself matched.
  std::vector<const char*> folder_names;
};

// Built on the first call and kept for the life of the process, so the name pointers handed out by
// CategoryName stay valid.
const std::vector<CategoryNames>& Categories() {
  static const std::vector<CategoryNames> table = {
      {kMailCategoryInbox, "Inbox", {"Inbox"}},
      {kMailCategoryOutbox, "Outbox", {"Outbox", "Unsent Messages"}},
      {kMailCategorySentItems, "SentItems", {"Sent", "Sent Items", "Sent Messages", "Sent Mail"}},
      {kMailCategoryDeleteItems, "DeleteItems", {"Trash", "Deleted Items", "Deleted Messages", "Bin"}},
      {kMailCategoryDraftsItems, "DraftsItems", {"Drafts", "Draft"}},
      {kMailCategoryJunkEmail, "Junk Email", {"Junk", "Spam", "Junk Email", "Junk E-mail", "Bulk Mail"}},
      {kMailCategoryCalendar, "Calendar", {"Calendar"}},
      {kMailCategoryContact, "Contact", {"Contacts", "Contact"}},
      {kMailCategoryTask, "TASK", {"Tasks", "Task"}},
      {kMailCategoryNote, "Note", {"Notes", "Note"}},
      {kMailCategoryJournal, "journal", {"Journal"}},
      {kMailCategoryRss, "RSS", {"RSS", "Feeds", "RSS Feeds"}},
  };
  return table;
}

// Folds A to Z only ('S', 83, becomes 's', 115). Bytes of non-ASCII UTF-8 letters must match
// exactly.
bool SameAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

std::u16string AsciiLowered(std::u16string text) {
  for (char16_t& c : text) c = AsciiLower(c);
  return text;
}

// stat follows links, so a link to a folder counts as a folder; ReadMboxTree uses lstat where
// links must not count.
bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EndsWith(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Names of the entries of a folder, sorted; false with errno set when it
// cannot be listed.
bool ListFolder(const std::string& path, std::vector<std::string>* names) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  closedir(dir);
  // readdir gives no fixed order. Sorting makes the folder list, and the indexes ChooseFolders
  // returns, repeatable for an unchanged store.
  std::sort(names->begin(), names->end());
  return true;
}

// One of the two subfolders is enough.
bool IsMaildirFolder(const std::string& path) {
  return IsFolder(path + "/cur") || IsFolder(path + "/new");
}

// An mbox file is empty or begins with a "From " line.
bool IsMboxFile(const std::string& path) {
  // O_NOFOLLOW refuses a link as the last path component, and fstat then examines the very file
  // that was opened, even if the path has been replaced since.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  char head[5] = {};
  bool mbox = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // A file of one to four bytes fails the five-byte read and is not taken as mbox.
    mbox = st.st_size == 0 || (read(fd, head, 5) == 5 && std::memcmp(head, "From ", 5) == 0);
  }
  close(fd);
  return mbox;
}

void ReadMaildir(const std::string& root, MailStore* store) {
  if (IsMaildirFolder(root)) store->folders.push_back({kMailCategoryInbox, "Inbox", ""});
  std::vector<std::string> names;
  // A failed listing leaves `names` empty, so the result is at most the Inbox. ReadStore checks
  // access to the root beforehand.
  ListFolder(root, &names);
  for (const std::string& entry : names) {
    // Subfolders of a Maildir store lie flat in the root with a leading dot, so cur, new and tmp
    // drop out here.
    if (entry.size() < 2 || entry[0] != '.' || entry == "..") continue;
    if (!IsMaildirFolder(root + "/" + entry)) continue;
    MailFolder folder;
    folder.place = entry;
    folder.name = entry.substr(1);
    // Dots separate levels on disk: ".Sent.2024" keeps that as its place and gets the name
    // "Sent/2024". Having a slash, it is no top-level folder and gets no category.
    std::replace(folder.name.begin(), folder.name.end(), '.', '/');
    if (folder.name.find('/') == std::string::npos) folder.category = CategoryOfName(folder.name);
    store->folders.push_back(folder);
  }
}

// The mbox files below `folder` (place prefix `place`, name prefix `name`).
void ReadMboxTree(const std::string& folder, const std::string& place, const std::string& name,
                  int depth, MailStore* store) {
  constexpr int kDeepestLevel = 64;  // a loop of links cannot make it recurse for ever
  if (depth > kDeepestLevel) return;
  std::vector<std::string> names;
  ListFolder(folder, &names);
  for (const std::string& entry : names) {
    // Thunderbird keeps its index of an mbox in a .msf file beside it, which holds no mail.
    if (entry[0] == '.' || EndsWith(entry, ".msf")) continue;
    const std::string path = folder + "/" + entry;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && IsMboxFile(path)) {
      MailFolder mail;
      mail.place = place + entry;
      mail.name = name + entry;
      // A nested "Sent" is an ordinary folder.
      if (depth == 0) mail.category = CategoryOfName(entry);
      store->folders.push_back(mail);
    }
  }
  // A second pass, so the mailboxes of one level come before those of the levels below it.
  for (const std::string& entry : names) {
    // A size of 4 means the name is just ".sbd", which would give an empty parent name.
    if (!EndsWith(entry, ".sbd") || entry.size() == 4) continue;
    const std::string path = folder + "/" + entry;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string parent = entry.substr(0, entry.size() - 4);
    // The place keeps the suffix and the name drops it: inside "Archive.sbd", the file "2024" has
    // place "Archive.sbd/2024" and name "Archive/2024".
    ReadMboxTree(path, place + entry + "/", name + parent + "/", depth + 1, store);
  }
}

}  // namespace

const char* LayoutName(Layout layout) {
  switch (layout) {
    case Layout::kMaildir: return "maildir";
    case Layout::kMboxTree: return "mbox-tree";
    case Layout::kMboxFile: return "mbox-file";
  }
  return "";
}

// Compares against LayoutName, so both directions share one set of names. An unknown name leaves
// `*layout` untouched.
bool LayoutFromName(const std::string& name, Layout* layout) {
  for (Layout each : {Layout::kMaildir, Layout::kMboxTree, Layout::kMboxFile}) {
    if (name == LayoutName(each)) {
      *layout = each;
      return true;
    }
  }
  return false;
}

uint32_t ReadStore(const std::string& root, MailStore* store) {
  // Set before any check, so a failed read leaves no folders of an earlier store behind.
  store->root = root;
  store->folders.clear();
  struct stat st;
  if (stat(root.c_str(), &st) != 0) return Win32ErrorFromErrno(errno);
  if (S_ISREG(st.st_mode)) {
    if (!IsMboxFile(root)) return ERROR_INVALID_DATA;
    store->layout = Layout::kMboxFile;
    store->folders.push_back({kMailCategoryInbox, "Inbox", ""});
    return ERROR_SUCCESS;
  }
  if (!S_ISDIR(st.st_mode)) return ERROR_INVALID_DATA;
  // The readers ignore listing errors. Without this check an unreadable root would be reported as
  // ERROR_INVALID_DATA instead of the access error.
  if (access(root.c_str(), R_OK | X_OK) != 0) return Win32ErrorFromErrno(errno);
  store->layout = Layout::kMaildir;
  ReadMaildir(root, store);
  // One Maildir folder settles the layout; mbox files in the same root are then not looked at.
  if (!store->folders.empty()) return ERROR_SUCCESS;
  store->layout = Layout::kMboxTree;
  ReadMboxTree(root, "", "", 0, store);
  return store->folders.empty() ? ERROR_INVALID_DATA : ERROR_SUCCESS;
}

int32_t CategoryOfName(const std::string& name) {
  for (const CategoryNames& entry : Categories()) {
    for (const char* folder_name : entry.folder_names) {
      if (SameAsciiCase(name, folder_name)) return entry.category;
    }
  }
  return kMailCategoryUnknown;
}

const char* CategoryName(int32_t category) {
  for (const CategoryNames& entry : Categories()) {
    if (entry.category == category) return entry.category_name;
  }
  return "";
}

bool ChooseFolders(const std::vector<MailFolder>& folders, const std::vector<FolderChoice>& choices,
                   std::vector<size_t>* chosen) {
  // With no choices every flag starts true and the loop is skipped. Flags rather than a list of
  // indexes mean that two choices of the same folder select it once.
  std::vector<bool> taken(folders.size(), choices.empty());
  for (const FolderChoice& choice : choices) {
    bool found = false;
    if (!choice.name.empty()) {
      const std::u16string wanted = AsciiLowered(choice.name);
      for (size_t f = 0; f < folders.size(); ++f) {
        const std::u16string name = AsciiLowered(Utf8ToUtf16(folders[f].name));
        // A record's name field may have cut a long name, so a wanted name of exactly
        // kMailFolderNameUnits units also matches longer names that begin with it. A shorter one
        // must match in full.
        const bool cut_match = wanted.size() == kMailFolderNameUnits && name.size() > wanted.size() &&
                               name.compare(0, wanted.size(), wanted) == 0;
        // The search goes on after a hit: folders whose names differ only in case, or share a cut
        // beginning, are all taken.
        if (name == wanted || cut_match) {
          taken[f] = true;
          found = true;
        }
      }
    }
    // The category is a fallback for a name that is empty or not found, and takes just the first
    // folder of that category. The range check keeps a choice without a real category from
    // selecting an ordinary folder.
    if (!found && choice.category >= kMailCategoryInbox && choice.category <= kMailCategoryRss) {
      for (size_t f = 0; f < folders.size() && !found; ++f) {
        if (folders[f].category == choice.category) {
          taken[f] = true;
          found = true;
        }
      }
    }
    // Returns before `chosen` is cleared, so the caller's vector is unchanged on failure.
    if (!found) return false;
  }
  chosen->clear();
  for (size_t f = 0; f < folders.size(); ++f) {
    if (taken[f]) chosen->push_back(f);
  }
  return true;
}

bool IsSafePlace(Layout layout, const std::string& place) {
  // A std::string can hold a NUL, but a C path ends there, so the path opened would differ from
  // the one checked.
  if (place.find('\0') != std::string::npos) return false;
  switch (layout) {
    case Layout::kMboxFile:
      return place.empty();
    case Layout::kMaildir:
      // ".Sent.2024" passes. A lone "." fails on its size, and any slash is refused because
      // Maildir places have a single level.
      return place.empty() ||
             (place.size() > 1 && place[0] == '.' && place != ".." && place.find('/') == std::string::npos);
    case Layout::kMboxTree: {
      if (place.empty()) return false;
      size_t start = 0;
      for (;;) {
        size_t slash = place.find('/', start);
        std::string part = place.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // A leading, trailing or doubled slash produces an empty part, which rules out absolute
        // places too.
        if (part.empty() || part == "." || part == ".." || part[0] == '.') return false;
        if (slash == std::string::npos) return true;
        // Each level before the last must be a .sbd folder: "Archive.sbd/2024" passes,
        // "Archive/2024" does not.
        if (!EndsWith(part, ".sbd")) return false;
        start = slash + 1;
      }
    }
  }
  return false;
}

}  // namespace mailkeep
