// The feed of an encrypted-file item's raw import: fills each buffer the
// import asks for with the item's stored raw stream, and when a portion is
// used up before the file's last one, moves on to the next row of the
// selection itself (its continuation in the next piece: opened, checked and
// read from the row's offset). The outer row loop then carries on after the
// row the feed ended at.
//
// A failure gives ERROR_INVALID_DATA (13), which fails the item: no next
// row, a next row in the same piece or of another item, a piece that cannot
// be opened or fails its check (8106 also logs "The format of the file is
// damaged."), a seek or read failure, or a piece that ends before the
// portion's stored length has been read. A continuation whose piece does
// not name itself as the row's piece is looked for elsewhere (open_piece.h),
// one whose stored bytes lie outside its piece is damage (8106 logged), and
// no read asks for more than the import's buffer holds. The item's CRC-32
// runs over every stored byte read.
#ifndef KESTRUN_RESTORE_RAW_IMPORT_FEED_H_
#define KESTRUN_RESTORE_RAW_IMPORT_FEED_H_

#include "platform/encrypted_raw.h"

struct RestoreJob;
struct RestoreState;

struct RawImportFeed {
  const RestoreJob* job;
  RestoreState* state;
};

// The PFE_IMPORT_FUNC; `callback_context` is a RawImportFeed.
DWORD FeedRawImport(BYTE* data, void* callback_context, ULONG* length);

#endif  // KESTRUN_RESTORE_RAW_IMPORT_FEED_H_
