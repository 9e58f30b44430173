#include "catalog/file_node.h"

#include "platform/text.h"

BKFileNode::BKFileNode(const WIN32_FIND_DATAW& listing, std::u16string_view path)
    : m_strName(listing.cFileName, TextLength(listing.cFileName)),
      m_strPath(path),
      m_ftCreationTime(listing.ftCreationTime),
      m_ftLastAccessTime(listing.ftLastAccessTime),
      m_ftLastWriteTime(listing.ftLastWriteTime),
      m_dwAttributes(listing.dwFileAttributes),
      m_dwSizeHigh(listing.nFileSizeHigh),
      m_dwSizeLow(listing.nFileSizeLow) {}

BKFileNode::~BKFileNode() = default;

BKFileNodeList::~BKFileNodeList() { RemoveAll(); }

BKFileNode* BKFileNodeList::AddTail(std::unique_ptr<BKFileNode> record) {
  records_.push_back(std::move(record));
  return records_.back().get();
}

void BKFileNodeList::RemoveAll() {
  while (!records_.empty()) records_.pop_front();
}
