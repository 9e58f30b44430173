// JobFileReader: one job file, parsed with libxml2, with a getter for every
// attribute and element the library reads and the one write-back it makes.
//
// Reading rules (see doc/job-file.md):
//   - Values are attributes; element text is never read.
//   - "The x below E" is the first element named x among all descendants of
//     E, in document order, at any depth; when there is none it reads as an
//     element without attributes or descendants. "Every x below E" is all of
//     them, in document order. Names are compared exactly, prefix included.
//   - The root element is used whatever its name.
//   - A missing attribute reads as an empty text, 0, false or keyword 0;
//     numbers parse as attribute_values.h says (text that does not parse is 0).
//
// Load accepts XML 1.0 in its declared encoding (UTF-8, UTF-16 with a
// byte-order mark, and the single-byte encodings libxml2 knows). It
// fails, leaving the reader empty, for a file that is missing, not a regular
// file, larger than kMaxJobFileSize, empty, not well-formed or not in its
// declared encoding. No external entity or DTD is ever fetched.
//
// LastResult is the HRESULT of the last Load, ReadProtected, SetBackupCount
// or Save: 0 for success; for Load and Save the Win32 error as an HRESULT
// (ERROR_FILE_NOT_FOUND, ERROR_FILE_TOO_LARGE, ERROR_INVALID_DATA for a
// document that does not parse, ...); for ReadProtected what
// ReadProtectedText returned.
#ifndef KESTRUN_JOB_JOB_FILE_READER_H_
#define KESTRUN_JOB_JOB_FILE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "job/attribute_values.h"
#include "platform/win_types.h"

struct _xmlDoc;
struct _xmlNode;

// A view of one element of a loaded document, or of the empty element that
// stands in for a missing one. Valid until its reader loads again, is
// given a new backup count or goes away.
class JobElement {
 public:
  JobElement() = default;
  explicit JobElement(const _xmlNode* node) : node_(node) {}

  // False for the empty stand-in.
  bool exists() const { return node_ != nullptr; }

  JobElement First(std::u16string_view tag) const;
  std::vector<JobElement> Every(std::u16string_view tag) const;

  bool HasAttribute(std::u16string_view name) const;
  std::u16string Text(std::u16string_view name) const;
  int32_t Integer(std::u16string_view name) const { return ParseInteger(Text(name)); }
  uint64_t Unsigned64(std::u16string_view name) const { return ParseUnsigned64(Text(name)); }
  bool Flag(std::u16string_view name) const { return Integer(name) != 0; }
  int32_t Keyword(std::u16string_view name, const KeywordEntry* table) const {
    return KeywordValue(table, Text(name));
  }

 private:
  const _xmlNode* node_ = nullptr;
};

class JobFileReader {
 public:
  static constexpr size_t kMaxJobFileSize = 16u << 20;

  JobFileReader() = default;
  ~JobFileReader();
  JobFileReader(const JobFileReader&) = delete;
  JobFileReader& operator=(const JobFileReader&) = delete;

  // Loads the job file at an engine path. True when it is a document.
  bool Load(std::u16string_view path);
  HRESULT LastResult() const { return last_result_; }

  // The root element (the empty element while nothing is loaded).
  JobElement Root() const;

  // Attributes of the root.
  std::u16string Name() const { return Root().Text(u"name"); }
  bool Compare() const { return Root().Flag(u"compare"); }
  bool Compression() const { return Root().Flag(u"compression"); }
  std::u16string Hint() const { return Root().Text(u"Hint"); }
  int32_t KeySize() const { return Root().Integer(u"key_size"); }
  bool BatteryAlert() const { return Root().Flag(u"battery_alert"); }
  int32_t BackupCount() const { return Root().Integer(u"backup_count"); }
  uint64_t FreeSpaceAlertSize() const { return Root().Unsigned64(u"free_space_alert_size"); }
  // The root's `password`, unsealed; sets LastResult.
  std::u16string Password() { return ReadProtected(Root(), u"password"); }

  // Destination.
  JobElement Destination() const { return Root().First(u"destination"); }
  int32_t MediaType() const { return Destination().Keyword(u"media_type", kMediaTypeTable); }
  std::vector<JobElement> DestinationPaths() const { return Destination().Every(u"path"); }
  std::u16string AgentHost() const { return Destination().Text(u"host"); }
  std::u16string AgentAddress() const { return Destination().Text(u"ip"); }
  std::u16string AgentUser() const { return Destination().Text(u"user"); }
  // The destination's `password`, unsealed; sets LastResult.
  std::u16string AgentPassword() { return ReadProtected(Destination(), u"password"); }
  JobElement OpticalDisk() const { return Root().First(u"optical_disk"); }
  // The first `schedule` anywhere below the root (edition 2 only).
  JobElement Schedule() const { return Root().First(u"schedule"); }

  // Sources: every `host` below the root's `source`, and their parts.
  std::vector<JobElement> Hosts() const { return Root().First(u"source").Every(u"host"); }
  static std::vector<JobElement> RemovableItems(const JobElement& host) {
    return host.First(u"removable").Every(u"item");
  }
  static std::vector<JobElement> FilesystemNodes(const JobElement& host) {
    return host.First(u"filesystem").Every(u"node");
  }
  static std::vector<JobElement> FilesystemExcludes(const JobElement& host) {
    return host.First(u"filesystem").Every(u"exclude");
  }
  static bool OneFileSystem(const JobElement& host) { return host.First(u"filesystem").Flag(u"one_file_system"); }
  static std::vector<JobElement> NodeExts(const JobElement& node) { return node.Every(u"ext"); }
  static std::vector<JobElement> OutlookStores(const JobElement& host) {
    return host.First(u"outlook").Every(u"pst");
  }
  static std::vector<JobElement> StoreFolders(const JobElement& pst) { return pst.Every(u"item"); }
  static std::vector<JobElement> EmailTypes(const JobElement& host) {
    return host.First(u"email").Every(u"email_type");
  }
  static std::vector<JobElement> BookmarkTypes(const JobElement& host) {
    return host.First(u"bookmark").Every(u"book_mark_type");
  }
  static std::vector<JobElement> WindowsSettingTypes(const JobElement& host) {
    return host.First(u"windowssetting").Every(u"windows_setting_type");
  }

  // A protected text attribute of `element` (protected_text.h); sets LastResult.
  std::u16string ReadProtected(const JobElement& element, std::u16string_view name);

  // Sets the root's backup_count to `run_number` in the loaded document,
  // changing nothing else in its bytes (root_tag_edit.h). False, with
  // LastResult E_FAIL, when the edit cannot be made; Save then fails too.
  bool SetBackupCount(int32_t run_number);

  // Writes the document's bytes to `path` through a temporary file in the
  // same folder that is renamed over it; the file keeps its mode (and, for a
  // privileged caller, its owner). True when the file is in place.
  bool Save(std::u16string_view path);

 private:
  void Clear();

  _xmlDoc* doc_ = nullptr;
  const _xmlNode* root_ = nullptr;
  std::string bytes_;       // the document exactly as loaded or edited
  bool edit_failed_ = false;
  HRESULT last_result_ = 0;
};

#endif  // KESTRUN_JOB_JOB_FILE_READER_H_
