/*
 * Keeps a job file in two forms, the libxml2 tree that lookups walk and the exact bytes that are
 * written back. Load fills both, SetBackupCount edits the bytes and replaces the tree by parsing
 * the result, and Save writes only the bytes. The two must change together, or a saved file would
 * differ from what the getters report. Elements are bare pointers into the tree and own nothing.
 */
#include "job/job_file_reader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <mutex>

#include "job/job_file_io.h"
#include "job/protected_text.h"
#include "job/root_tag_edit.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

constexpr HRESULT kFailed = static_cast<HRESULT>(0x80004005u);  // E_FAIL
// The last two options keep libxml2 from printing its messages. XML_PARSE_HUGE is left out on
// purpose of its limits: depth, text size and entity expansion stay bounded.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Parses `bytes` as a document; null unless it is well-formed in its
// declared encoding.
xmlDoc* ParseDocument(const std::string& bytes) {
  // libxml2 wants its global set-up done once before several threads parse, and call_once makes
  // later callers wait for it.
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  if (bytes.empty()) return nullptr;
  xmlParserCtxt* context = xmlNewParserCtxt();
  if (context == nullptr) return nullptr;
  // The cast to int fits because Load reads no more than 16 MiB. The two null arguments are the
  // base URL and the encoding, so the encoding comes from the byte-order mark or the declaration.
  xmlDoc* doc = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                  kParseOptions);
  if (doc != nullptr && (!context->wellFormed || xmlDocGetRootElement(doc) == nullptr)) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  // The context does not own the document, so the tree outlives this call.
  xmlFreeParserCtxt(context);
  return doc;
}

// libxml2 stores prefix and local name apart. An element written a:path with a declared prefix
// yields "a:path" and so does not match "path"; a default namespace has no prefix and leaves the
// name bare.
std::string QualifiedName(const xmlNode* node) {
  std::string name = reinterpret_cast<const char*>(node->name);
  if (node->ns != nullptr && node->ns->prefix != nullptr) {
    name = reinterpret_cast<const char*>(node->ns->prefix) + (":" + name);
  }
  return name;
}

std::string QualifiedName(const xmlAttr* attribute) {
  std::string name = reinterpret_cast<const char*>(attribute->name);
  if (attribute->ns != nullptr && attribute->ns->prefix != nullptr) {
    name = reinterpret_cast<const char*>(attribute->ns->prefix) + (":" + name);
  }
  return name;
}

// The next element after `node` in document order among the descendants of
// `top`, or null.
const xmlNode* NextInOrder(const xmlNode* node, const xmlNode* top) {
  // A depth-first walk without recursion: children come first, then the next sibling of the node
  // or of its nearest ancestor that has one. For a(b(c), d) with top a it gives b, c, d, null.
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (child->type == XML_ELEMENT_NODE) return child;
  }
  // `node` must be `top` or lie below it. The climb ends at `top` before looking at its siblings,
  // which keeps the search inside the subtree.
  while (node != top) {
    for (const xmlNode* sibling = node->next; sibling != nullptr; sibling = sibling->next) {
      if (sibling->type == XML_ELEMENT_NODE) return sibling;
    }
    node = node->parent;
  }
  return nullptr;
}

const xmlAttr* FindAttribute(const xmlNode* node, std::u16string_view name) {
  // This check is what lets the empty element read as one without attributes.
  if (node == nullptr) return nullptr;
  std::string wanted = Utf16ToUtf8(name);
  for (const xmlAttr* attribute = node->properties; attribute != nullptr; attribute = attribute->next) {
    if (QualifiedName(attribute) == wanted) return attribute;
  }
  return nullptr;
}

}  // namespace

JobElement JobElement::First(std::u16string_view tag) const {
  if (node_ == nullptr) return JobElement();
  std::string wanted = Utf16ToUtf8(tag);
  // The walk starts below node_, so an element never finds itself.
  for (const xmlNode* n = NextInOrder(node_, node_); n != nullptr; n = NextInOrder(n, node_)) {
    if (QualifiedName(n) == wanted) return JobElement(n);
  }
  return JobElement();
}

std::vector<JobElement> JobElement::Every(std::u16string_view tag) const {
  std::vector<JobElement> found;
  if (node_ == nullptr) return found;
  std::string wanted = Utf16ToUtf8(tag);
  for (const xmlNode* n = NextInOrder(node_, node_); n != nullptr; n = NextInOrder(n, node_)) {
    // Matches nested inside other matches are included, outer one first.
    if (QualifiedName(n) == wanted) found.emplace_back(n);
  }
  return found;
}

bool JobElement::HasAttribute(std::u16string_view name) const { return FindAttribute(node_, name) != nullptr; }

std::u16string JobElement::Text(std::u16string_view name) const {
  const xmlAttr* attribute = FindAttribute(node_, name);
  if (attribute == nullptr) return std::u16string();
  // The cast works because xmlAttr begins with the same fields as xmlNode. The returned string is
  // a fresh allocation, copied into `text` and then released with xmlFree.
  xmlChar* value = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attribute));
  if (value == nullptr) return std::u16string();
  std::u16string text = Utf8ToUtf16(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

JobFileReader::~JobFileReader() { Clear(); }

// last_result_ is left alone, so Load can clear the reader and still report why it failed.
void JobFileReader::Clear() {
  if (doc_ != nullptr) xmlFreeDoc(doc_);
  doc_ = nullptr;
  root_ = nullptr;
  bytes_.clear();
  edit_failed_ = false;
}

bool JobFileReader::Load(std::u16string_view path) {
  Clear();
  std::string linux_path;
  DWORD error = WindowsPathToLinux(path, &linux_path);
  if (error == ERROR_SUCCESS) error = ReadWholeFile(linux_path, kMaxJobFileSize, &bytes_);
  if (error == ERROR_SUCCESS) {
    doc_ = ParseDocument(bytes_);
    if (doc_ == nullptr) error = ERROR_INVALID_DATA;
  }
  if (error != ERROR_SUCCESS) {
    // Needed a second time because bytes_ may already be filled when parsing fails.
    Clear();
    last_result_ = HResultFromWin32(error);
    return false;
  }
  root_ = xmlDocGetRootElement(doc_);
  last_result_ = 0;
  return true;
}

JobElement JobFileReader::Root() const { return JobElement(root_); }

std::u16string JobFileReader::ReadProtected(const JobElement& element, std::u16string_view name) {
  std::u16string password;
  // The result is overwritten on success too, so a caller must read LastResult before the next
  // call that sets it.
  last_result_ = ReadProtectedText(element.Text(name), &password);
  return password;
}

bool JobFileReader::SetBackupCount(int32_t run_number) {
  std::string edited;
  std::u16string value = FormatText(u"%d", run_number);
  xmlDoc* checked = nullptr;
  // Until the check below passes, only locals change: a failed edit leaves the loaded tree and
  // bytes as they were.
  if (doc_ != nullptr && SetRootAttribute(bytes_, "backup_count", Utf16ToUtf8(value), &edited)) {
    // The edited bytes must read back as the same kind of document with the
    // new value; anything else means the edit misread the document.
    checked = ParseDocument(edited);
    if (checked != nullptr && JobElement(xmlDocGetRootElement(checked)).Text(u"backup_count") != value) {
      xmlFreeDoc(checked);
      checked = nullptr;
    }
  }
  if (checked == nullptr) {
    // Blocks Save, so a file with the old count is not written as if it were updated. A later
    // successful edit or a new Load lifts the block.
    edit_failed_ = true;
    last_result_ = kFailed;
    return false;
  }
  xmlFreeDoc(doc_);
  doc_ = checked;
  root_ = xmlDocGetRootElement(doc_);
  bytes_ = std::move(edited);
  edit_failed_ = false;
  last_result_ = 0;
  return true;
}

bool JobFileReader::Save(std::u16string_view path) {
  if (doc_ == nullptr || edit_failed_) {
    last_result_ = kFailed;
    return false;
  }
  std::string linux_path;
  DWORD error = WindowsPathToLinux(path, &linux_path);
  if (error == ERROR_SUCCESS) error = ReplaceWholeFile(linux_path, bytes_);
  last_result_ = HResultFromWin32(error);
  return error == ERROR_SUCCESS;
}
