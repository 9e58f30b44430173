/*
 * Turns a JobSpec into a libxml2 tree and its UTF-8 text, and turns such text back into a JobSpec.
 * Writing passes attributes through a Builder that remembers the first text XML cannot hold, so
 * the tree is serialized only after that state has been checked. Reading parses the bytes, finds
 * elements by name among descendants and copies their attributes out while the parsed document is
 * still alive. Both directions spell the element and attribute names as literals, so a changed
 * name has to change in both.
 */
#include "cli/job_file.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <memory>

#include "base/text.h"
#include "cli/files.h"

namespace cli {
namespace {

// 16 MiB, or 16,777,216 bytes; a size up to this also fits the int that xmlReadMemory takes.
constexpr size_t kMaxJobFileSize = 16u << 20;

// Freeing the document frees every node attached to it, so node pointers are borrowed and must not
// outlive the Document.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Document = std::unique_ptr<xmlDoc, DocFree>;

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Whether every unit is a character XML 1.0 can hold.
bool XmlCanHold(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (unit < 0x20 && unit != u'\t' && unit != u'\n' && unit != u'\r') return false;
    if (unit == 0xFFFE || unit == 0xFFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate counts only with a low one right after it: D83D DE00 passes, while D83D
      // at the end or before a letter fails. The extra step over the low half keeps the next turn
      // from rejecting it as a lone one.
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// Collects failure instead of returning it from each call, so the rendering code can run straight
// through and ask once at the end.
class Builder {
 public:
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // A value that fails the check is left off the node and only the first such value is reported.
  // The tree is then incomplete, which is why ok() must be consulted before it is written out.
  void Attribute(xmlNode* node, const char* name, std::u16string_view value) {
    if (!XmlCanHold(value)) {
      if (error_.empty()) {
        error_ = "\"" + Utf16ToDisplayUtf8(value) +
                 "\" holds characters a job file cannot carry (names that are not UTF-8, or control characters)";
      }
      return;
    }
    // libxml2 copies the value, so the temporary string may die at the end of this statement;
    // characters such as & are escaped on output.
    xmlNewProp(node, X(name), X(Utf16ToDisplayUtf8(value).c_str()));
  }
  // Skips the character check, so it suits only text made here, such as digits and flags.
  void Attribute(xmlNode* node, const char* name, const std::string& value) {
    xmlNewProp(node, X(name), X(value.c_str()));
  }

 private:
  std::string error_;
};

// A null node, a missing attribute and an empty one all give empty text, so the result of First
// can be passed in unchecked.
std::u16string Text(const xmlNode* node, const char* name) {
  if (node == nullptr) return {};
  // xmlGetProp hands back a copy that the caller owns, hence the xmlFree below.
  xmlChar* value = xmlGetProp(node, X(name));
  if (value == nullptr) return {};
  std::u16string text = Utf8ToUtf16(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// Decimal text as the library parses it: blanks, sign, digits up to the
// first other character; none gives 0.
int64_t Number(const xmlNode* node, const char* name) {
  std::string text = Utf16ToDisplayUtf8(Text(node, name));
  // A number beyond 64 bits is clamped to the nearest limit rather than reported.
  return std::strtoll(text.c_str(), nullptr, 10);
}

// Walks depth first, so matches arrive in document order; the starting node itself is not tested.
// With first_only, `out` must start empty, because a non-empty list is what stops the search.
void Descendants(const xmlNode* node, const char* name, bool first_only, std::vector<const xmlNode*>* out) {
  if (node == nullptr) return;
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (xmlStrcmp(child->name, X(name)) == 0) {
      out->push_back(child);
      if (first_only) return;
    }
    // Also searches inside a match, so an element nested in another of the same name is found too.
    Descendants(child, name, first_only, out);
    if (first_only && !out->empty()) return;
  }
}

// Document order decides, not depth: a deeper match under an earlier sibling wins over a later
// direct child.
const xmlNode* First(const xmlNode* node, const char* name) {
  std::vector<const xmlNode*> found;
  Descendants(node, name, true, &found);
  return found.empty() ? nullptr : found.front();
}

std::vector<const xmlNode*> Every(const xmlNode* node, const char* name) {
  std::vector<const xmlNode*> found;
  Descendants(node, name, false, &found);
  return found;
}

}  // namespace

bool RenderJobFile(const JobSpec& job, std::string* document, std::string* error) {
  Document doc(xmlNewDoc(X("1.0")));
  xmlNode* root = xmlNewNode(nullptr, X("job_def"));
  // From here the document owns the root, and with it each child added below.
  xmlDocSetRootElement(doc.get(), root);
  Builder build;
  build.Attribute(root, "name", job.name);
  build.Attribute(root, "compression", std::string(job.compression ? "1" : "0"));
  build.Attribute(root, "password", job.sealed_password);
  build.Attribute(root, "Hint", job.hint);
  build.Attribute(root, "key_size", std::to_string(job.key_size));
  build.Attribute(root, "backup_count", std::to_string(job.backup_count));
  build.Attribute(root, "free_space_alert_size", std::to_string(job.free_space_alert_size));
  xmlNode* source = xmlNewChild(root, nullptr, X("source"), nullptr);
  xmlNode* host = xmlNewChild(source, nullptr, X("host"), nullptr);
  if (!job.removable_types.empty()) {
    xmlNode* removable = xmlNewChild(host, nullptr, X("removable"), nullptr);
    for (const std::u16string& type : job.removable_types) {
      build.Attribute(xmlNewChild(removable, nullptr, X("item"), nullptr), "type", type);
    }
  }
  xmlNode* filesystem = xmlNewChild(host, nullptr, X("filesystem"), nullptr);
  if (job.one_file_system) build.Attribute(filesystem, "one_file_system", std::string("1"));
  for (const JobNode& node : job.nodes) {
    xmlNode* element = xmlNewChild(filesystem, nullptr, X("node"), nullptr);
    build.Attribute(element, "path", node.path);
    for (const std::u16string& type : node.ext_types) {
      build.Attribute(xmlNewChild(element, nullptr, X("ext"), nullptr), "type", type);
    }
  }
  for (const JobExcludeRule& rule : job.excludes) {
    xmlNode* element = xmlNewChild(filesystem, nullptr, X("exclude"), nullptr);
    if (!rule.pattern.empty()) build.Attribute(element, "pattern", rule.pattern);
    if (!rule.if_present.empty()) build.Attribute(element, "if_present", rule.if_present);
  }
  if (!job.mail_stores.empty()) {
    xmlNode* outlook = xmlNewChild(host, nullptr, X("outlook"), nullptr);
    for (size_t i = 0; i < job.mail_stores.size(); ++i) {
      xmlNode* pst = xmlNewChild(outlook, nullptr, X("pst"), nullptr);
      build.Attribute(pst, "path", job.mail_stores[i]);
      // Folder lists pair with stores by index and may be fewer: with three stores and one list,
      // the last two get a `pst` without items.
      if (i >= job.mail_folders.size()) continue;
      for (const JobMailFolder& folder : job.mail_folders[i]) {
        xmlNode* item = xmlNewChild(pst, nullptr, X("item"), nullptr);
        build.Attribute(item, "name", folder.name);
        build.Attribute(item, "type", std::to_string(folder.type));
      }
    }
  }
  xmlNode* destination = xmlNewChild(root, nullptr, X("destination"), nullptr);
  // An empty media type is written out as "hard_disk", so it does not read back as empty.
  build.Attribute(destination, "media_type", job.media_type.empty() ? u"hard_disk" : job.media_type);
  if (job.media_type == u"agent") {
    build.Attribute(destination, "host", job.agent_host);
    build.Attribute(destination, "ip", job.agent_ip);
    build.Attribute(destination, "user", job.agent_user);
    build.Attribute(destination, "password", job.agent_sealed_password);
  }
  if (job.create_destination) build.Attribute(destination, "create_missing", std::string("1"));
  if (!job.destination_mount.empty()) build.Attribute(destination, "mount_point", Utf8ToUtf16(job.destination_mount));
  build.Attribute(xmlNewChild(destination, nullptr, X("path"), nullptr), "value", job.destination);
  if (job.media_type == kOpticalDiskMediaType) {
    build.Attribute(xmlNewChild(root, nullptr, X("optical_disk"), nullptr), "name", job.disc_label);
  }
  // Must come before serializing; `document` stays untouched on failure.
  if (!build.ok()) {
    *error = build.error();
    return false;
  }
  xmlChar* text = nullptr;
  int size = 0;
  // The final 1 asks for indented output. The buffer belongs to libxml2 and is released after the
  // copy.
  xmlDocDumpFormatMemoryEnc(doc.get(), &text, &size, "utf-8", 1);
  if (text == nullptr) {
    *error = "the job document could not be formed";
    return false;
  }
  document->assign(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
  xmlFree(text);
  return true;
}

bool ReadJobFile(const std::string& path, JobSpec* job, std::string* error) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes, error)) return false;
  // Exactly 16 MiB still passes. Failures up to the parse leave `job` as it was; after that it is
  // reset, so no old entries mix with the new.
  if (bytes.size() > kMaxJobFileSize) {
    *error = path + ": larger than a job file can be";
    return false;
  }
  Document doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), path.c_str(), nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (root == nullptr) {
    *error = path + ": not a well-formed job file";
    return false;
  }
  *job = JobSpec();
  job->name = Text(root, "name");
  job->compression = Number(root, "compression") != 0;
  job->sealed_password = Text(root, "password");
  job->hint = Text(root, "Hint");
  job->key_size = static_cast<int32_t>(Number(root, "key_size"));
  job->backup_count = static_cast<int32_t>(Number(root, "backup_count"));
  // Parsed as unsigned because Number would clamp values in the upper half of the uint64_t range.
  job->free_space_alert_size = std::strtoull(Utf16ToDisplayUtf8(Text(root, "free_space_alert_size")).c_str(), nullptr, 10);
  // Entries of several hosts are merged into the same lists, in document order.
  for (const xmlNode* host : Every(First(root, "source"), "host")) {
    for (const xmlNode* item : Every(First(host, "removable"), "item")) {
      job->removable_types.push_back(Text(item, "type"));
    }
    for (const xmlNode* node : Every(First(host, "filesystem"), "node")) {
      JobNode entry;
      entry.path = Text(node, "path");
      for (const xmlNode* ext : Every(node, "ext")) entry.ext_types.push_back(Text(ext, "type"));
      job->nodes.push_back(std::move(entry));
    }
    // Only ever switched on, so one host with the flag sets it for the whole job.
    if (Number(First(host, "filesystem"), "one_file_system") != 0) job->one_file_system = true;
    for (const xmlNode* exclude : Every(First(host, "filesystem"), "exclude")) {
      JobExcludeRule rule{Text(exclude, "pattern"), Text(exclude, "if_present")};
      // A rule with neither attribute is dropped.
      if (!rule.pattern.empty() || !rule.if_present.empty()) job->excludes.push_back(std::move(rule));
    }
    for (const xmlNode* pst : Every(First(host, "outlook"), "pst")) {
      job->mail_stores.push_back(Text(pst, "path"));
      std::vector<JobMailFolder> folders;
      for (const xmlNode* item : Every(pst, "item")) {
        folders.push_back({Text(item, "name"), static_cast<int32_t>(std::atoi(Utf16ToUtf8(Text(item, "type")).c_str()))});
      }
      // Pushed even when empty, so mail_folders keeps the same indexes as mail_stores.
      job->mail_folders.push_back(std::move(folders));
    }
  }
  // May be null; the lookups below then yield empty or 0 and the read still succeeds.
  const xmlNode* destination = First(root, "destination");
  job->media_type = Text(destination, "media_type");
  job->agent_host = Text(destination, "host");
  job->agent_ip = Text(destination, "ip");
  job->agent_user = Text(destination, "user");
  job->agent_sealed_password = Text(destination, "password");
  job->create_destination = Number(destination, "create_missing") != 0;
  job->destination_mount = Utf16ToUtf8(Text(destination, "mount_point"));
  // Each `path` overwrites the one before, so the last in the document is kept.
  for (const xmlNode* element : Every(destination, "path")) job->destination = Text(element, "value");
  job->disc_label = Text(First(root, "optical_disk"), "name");
  return true;
}

int32_t EffectiveKeySize(const JobSpec& job) {
  if (job.sealed_password.empty()) return 0;
  // A missing attribute (0) or an odd size such as 200 falls back to 128, just as 128 itself does.
  return job.key_size == 192 || job.key_size == 256 ? job.key_size : 128;
}

}  // namespace cli
