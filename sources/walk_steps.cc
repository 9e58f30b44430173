#include "sources/walk_steps.h"

#include "catalog/catalog_lifecycle.h"
#include "catalog/file_node.h"
#include "container/data_pump.h"
#include "engine/job_engine.h"

int32_t BackupMode(const CJobEngine& engine) { return engine.m_Catalog.m_nBackupMode; }

uint32_t OverallProgress(const CJobEngine& engine) { return engine.m_Container.pump.percentage; }

int32_t StoreItemData(CJobEngine& engine, std::u16string_view path) { return BackUpItem(engine, path); }

int32_t AddCurrentToCatalog(CJobEngine& engine) {
  // After a piece change inside the pump the current record is the item's
  // continuation in the new piece.
  return AddToCatalog(engine, *engine.m_Target.m_Links.current_record);
}
