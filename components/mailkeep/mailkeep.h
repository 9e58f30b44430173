// MailKeep, the mail store library: copies chosen folders of a local mail
// store into a store file, lists the folders of a store, merges a store file
// back into a store, and collects the account's system mailbox.
//
// Stores (doc/mail-stores.md): a Maildir++ tree (cur/new/tmp, subfolders
// ".Sent", ".Sent.2024", ...), an mbox folder tree (one mbox file per
// folder, "X.sbd" folders for the subfolders of X, ".msf" indexes ignored),
// or a single mbox file. The layout is recognised from what is on disk.
//
// A store file is a POSIX tar archive holding a manifest (layout, folders
// with their categories and names) and the chosen folders in the source
// store's own layout.
//
// Every call that can fail returns non-zero on success and 0 on failure with
// the reason as the thread's last Win32 error. Paths are engine paths.
#ifndef KESTRUN_COMPONENTS_MAILKEEP_MAILKEEP_H_
#define KESTRUN_COMPONENTS_MAILKEEP_MAILKEEP_H_

#include <cstddef>
#include <cstdint>

// Longest folder name of a folder record, in UTF-16 units (one more unit
// holds the terminating NUL).
inline constexpr size_t kMailFolderNameUnits = 49;
inline constexpr size_t kMailNameFieldUnits = 50;

// Mail folder categories.
enum MailFolderCategory : int32_t {
  kMailCategoryUnknown = 0,
  kMailCategoryInbox = 1,
  kMailCategoryOutbox = 2,
  kMailCategorySentItems = 3,
  kMailCategoryDeleteItems = 4,
  kMailCategoryDraftsItems = 5,
  kMailCategoryJunkEmail = 6,
  kMailCategoryCalendar = 7,
  kMailCategoryContact = 8,
  kMailCategoryTask = 9,
  kMailCategoryNote = 10,
  kMailCategoryJournal = 11,
  kMailCategoryRss = 12,
};

// One mail folder: 232 bytes, little-endian (doc/mail-stores.md).
struct _OLCATALOGDATA {
  int32_t category;                          // offset 0
  uint8_t reserved[28];                      // offset 4, zero
  char16_t name[kMailNameFieldUnits];        // offset 32
  char16_t category_name[kMailNameFieldUnits];  // offset 132, GetCatalog answers only
};
static_assert(sizeof(_OLCATALOGDATA) == 232, "folder record layout");
static_assert(offsetof(_OLCATALOGDATA, name) == 32, "folder record layout");
static_assert(offsetof(_OLCATALOGDATA, category_name) == 132, "folder record layout");

class COutlookFacade {
 public:
  COutlookFacade() = default;
  virtual ~COutlookFacade() = default;
  COutlookFacade(const COutlookFacade&) = delete;
  COutlookFacade& operator=(const COutlookFacade&) = delete;

  // Brackets every step: Init before any other call, Term after it. The
  // argument is reserved and must be 0.
  static int32_t Init(int32_t reserved);
  // The earlier form without the reserved argument (edition 2's calls).
  static int32_t Init() { return Init(0); }
  static void Term();

  // Copies the folders the `count` records at `folders` select from the
  // store at `source` into `target`. A record selects the folder of its
  // name (compared without regard to ASCII case; a name of 49 units also
  // matches longer names that begin with it), else, when no folder has that
  // name, the store's standard folder of its category; a record that
  // selects nothing fails the call with ERROR_PATH_NOT_FOUND. No records
  // select every folder.
  //  - `source` a store: `target` is written as a store file.
  //  - `source` a store file: the folders are merged into the store at
  //    `target`, made in the file's layout when it does not exist. A
  //    message the target folder already holds (Maildir: the same unique
  //    name; mbox: the same Message-ID, or the same content without one) is
  //    left alone, missing folders are made, nothing is changed or removed.
  // `reserved` must be 0.
  int32_t BackupMessage(const char16_t* source, const char16_t* target,
                        const _OLCATALOGDATA* folders, int32_t count, int32_t reserved);
  // The earlier form without the reserved argument (edition 2's calls).
  int32_t BackupMessage(const char16_t* source, const char16_t* target,
                        const _OLCATALOGDATA* folders, int32_t count) {
    return BackupMessage(source, target, folders, count, 0);
  }

  // Every folder of the store or store file at `store`, with its category
  // and names. A store file is read through completely, so a damaged one
  // fails here (ERROR_INVALID_DATA). The array is released with
  // FreeCatalog.
  int32_t GetCatalog(const char16_t* store, _OLCATALOGDATA** folders, int32_t* count);
  static void FreeCatalog(_OLCATALOGDATA* folders);

  // Copies the messages of the account's system mailbox ($MAIL, else
  // /var/mail/<user>) into the Maildir "Collected Mail" in `destination`,
  // passing over messages already there. The mailbox is not changed; a
  // mailbox that does not exist holds nothing to collect.
  int32_t AutoCollectMessage(const char16_t* destination);
};

#endif  // KESTRUN_COMPONENTS_MAILKEEP_MAILKEEP_H_
