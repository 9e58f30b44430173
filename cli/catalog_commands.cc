// kestrun sets | ls | identify: the catalog queries and file recognition.
#include <cstdio>
#include <map>

#include "base/text.h"
#include "catalog/extension_filter.h"
#include "cli/catalog_access.h"
#include "cli/catalog_argument.h"
#include "cli/catalog_items.h"
#include "cli/command_context.h"
#include "cli/edition_choice.h"
#include "cli/commands.h"
#include "cli/file_time.h"
#include "cli/files.h"
#include "cli/json.h"
#include "cli/point_in_time.h"
#include "cli/result_text.h"
#include "cli/table.h"

namespace cli {
namespace {

// The destination kinds of the catalog's piece rows.
const char* DestinationKindName(int32_t type) {
  switch (type) {
    case 1: return "folder";
    case 2: return "external_disk";
    case 3: return "optical_disc";
    case 4: return "online_storage";
    case 5: return "remote_agent";
    default: return "unknown";
  }
}

// Codes other than 0 and 1 read "unknown"; VersionJson puts the raw code beside the name, so the
// value is still there to see.
const char* SourceTypeName(int32_t type) { return type == 1 ? "mail_store" : type == 0 ? "files" : "unknown"; }

// The state and type go out both as a name and as the raw code. Of the password only its presence
// is told, never the text; the hint is given as stored.
Json PieceJson(const CommandContext& context, const BKBackupFileEntry& piece) {
  return Json::Object()
      .Set("path", context.ShownUtf16(piece.path))
      .Set("seq", piece.seq)
      .Set("id", piece.id)
      .Set("state", SetStateName(piece.state))
      .Set("state_code", piece.state)
      .Set("type", DestinationKindName(piece.type))
      .Set("type_code", piece.type)
      .Set("encrypted", !piece.password.empty())
      .Set("hint", piece.password_hint)
      .Set("uuid", piece.uuid)
      .Set("file_system", piece.file_system)
      .Set("need_space", piece.need_space)
      .Set("agent", piece.agent_name)
      .Set("volume", piece.volume);
}

// The backup time of a set as the listing shows it, worked out once per set:
// the local time zone's offset is asked of the system for each.
class SetTimes {
 public:
  // Sets that share a backup time fall on one entry: emplace keeps the first, and the text would
  // be the same.
  explicit SetTimes(const std::vector<BackupSet>& sets) {
    for (const BackupSet& set : sets) shown_.emplace(set.backup_time, LocalFieldsIso(set.backup_time));
  }
  std::string Shown(int64_t backup_time) const {
    auto found = shown_.find(backup_time);
    // A row can carry a time that no listed set has; it is then converted on the spot, so the
    // caller gets a text either way.
    return found != shown_.end() ? found->second : LocalFieldsIso(backup_time);
  }

 private:
  std::map<int64_t, std::string> shown_;
};

// The item's own fields come from the version's first row, while stored_bytes is the sum over all
// its portions. The file times are given in UTC, but backup_time goes through the local-time
// conversion of SetTimes. The version holds pointers to rows, so those rows must still be alive
// here.
Json VersionJson(const CommandContext& context, const ItemVersion& version, int set_number, const SetTimes& times) {
  const BKCatalogEntry& row = *version.first;
  Json portions = Json::Array();
  for (const BKCatalogEntry* portion : version.portions) {
    portions.Push(Json::Object()
                      .Set("id", portion->id)
                      .Set("piece", context.ShownUtf16(portion->belong))
                      .Set("seq", portion->seq)
                      .Set("offset", portion->offset)
                      .Set("stored_bytes", portion->comp_size)
                      .Set("last", portion->last_fragment != 0));
  }
  return Json::Object()
      .Set("path", context.ShownUtf16(row.path))
      .Set("name", row.name)
      .Set("type", EntryTypeName(row.type))
      .Set("size", row.size)
      .Set("stored_bytes", version.stored_bytes)
      .Set("attributes", row.attribute)
      .Set("modified", UtcIso(row.modify_time))
      .Set("created", UtcIso(row.create_time))
      .Set("accessed", UtcIso(row.access_time))
      .Set("set", set_number)
      .Set("backup_time", times.Shown(row.backup_time))
      .Set("host", row.host_name)
      .Set("source_type", SourceTypeName(row.source_type))
      .Set("source_type_code", row.source_type)
      .Set("portions", std::move(portions));
}

// The opening shared by sets and ls: one positional argument, resolved to a path, opened, and its
// sets read. On false the message has been given and *status holds the exit code, which the caller
// must return; on true *status is not an exit code to use.
bool OpenCatalog(CommandContext* context, CatalogAccess* catalog, std::vector<BackupSet>* sets, int* status) {
  if (!ExpectPositional(context, 1, "the catalog", status)) return false;
  std::string error;
  std::string path;
  // Positional()[0] relies on the count checked above, so that check has to stay first.
  if (!ResolveCatalogArgument(*context, context->args.Positional()[0], &path, &error)) {
    *status = Fail(*context, kExitFailed, error, "unknown_job");
    return false;
  }
  // The || stops at the first failure: the sets are asked for only once the catalog is open, and
  // `error` keeps the message of the step that failed.
  if (!catalog->Open(path, context->drives, &error) || !catalog->Sets(sets, &error)) {
    *status = Fail(*context, kExitFailed, error, "bad_catalog");
    return false;
  }
  return true;
}

}  // namespace

// Lists each set with its pieces. JSON nests the pieces in their set, with the set's own state as
// its kind; the table has one line per piece, so a set of three pieces takes three lines with the
// same number and time, each with the state of its piece.
int SetsCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("sets", args, {}, global_home, &context);
  // A status of 0 or more means the command is already settled and is its exit code; a negative
  // one means go on.
  if (status >= 0) return status;
  CatalogAccess catalog;
  std::vector<BackupSet> sets;
  if (!OpenCatalog(&context, &catalog, &sets, &status)) return status;
  if (context.json) {
    Json list = Json::Array();
    for (const BackupSet& set : sets) {
      Json pieces = Json::Array();
      for (const BKBackupFileEntry& piece : set.pieces) pieces.Push(PieceJson(context, piece));
      list.Push(Json::Object()
                    .Set("set", set.number)
                    .Set("time", LocalFieldsIso(set.backup_time))
                    .Set("kind", SetStateName(set.state))
                    .Set("encrypted", set.encrypted)
                    .Set("pieces", std::move(pieces)));
    }
    PrintJson(Json::Object().Set("catalog", catalog.linux_path()).Set("sets", std::move(list)));
    return kExitOk;
  }
  // A catalog without sets is no failure. The JSON form above needs no such case, as it prints an
  // empty list.
  if (sets.empty()) {
    std::printf("%s records no backup set\n", catalog.linux_path().c_str());
    return kExitOk;
  }
  Table table({"SET>", "TIME", "KIND", "PIECE>", "ENCRYPTED", "PATH"});
  for (const BackupSet& set : sets) {
    for (const BKBackupFileEntry& piece : set.pieces) {
      // The hint depends on its own field, not on the password, so it can also follow a "no".
      std::string hint = piece.password_hint.empty() ? "" : " (hint: " + Utf16ToDisplayUtf8(piece.password_hint) + ")";
      table.Add({std::to_string(set.number), LocalFieldsText(set.backup_time), SetStateName(piece.state),
                 std::to_string(piece.seq), (piece.password.empty() ? "no" : "encrypted (password stored in the set)") + hint, context.Shown(piece.path)});
    }
  }
  table.Print(stdout);
  return kExitOk;
}

// Lists the item versions of a catalog. Options are checked first, then the catalog is opened,
// then the choices are split: --only-set and --folder narrow what the reader hands over, while
// --ext, --set and --at are applied to the rows of each path in versions_of. Both output forms
// share that step and differ only in what they do with a version.
int LsCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("ls", args,
                              {{"set", true, false},
                               {"at", true, false},
                               {"only-set", true, false},
                               {"folder", true, false},
                               {"ext", true, false}},
                              global_home, &context);
  if (status >= 0) return status;
  const Arguments& a = context.args;
  // Each Has counts as 0 or 1, so --set with --at adds up to 2 and is refused.
  if (a.Has("set") + a.Has("at") + a.Has("only-set") > 1) {
    return Fail(context, kExitUsage, "give one of --set, --at and --only-set");
  }
  // --only-set appears in both sums, so it goes with none of the others, while --folder or --ext
  // may be joined with --set or --at.
  if (a.Has("only-set") + a.Has("folder") + a.Has("ext") > 1) {
    return Fail(context, kExitUsage, "give one of --only-set, --folder and --ext");
  }
  if (a.Has("folder") && a.Has("ext")) return Fail(context, kExitUsage, "give one of --folder and --ext");
  CatalogAccess catalog;
  std::vector<BackupSet> sets;
  if (!OpenCatalog(&context, &catalog, &sets, &status)) return status;
  if (a.Has("ext") && LoadedEdition() == 2) return Fail(context, kExitFailed, "edition 2 has no listing by extension");
  std::string error;
  CatalogEntryReader::Selection selection;
  if (a.Has("only-set")) {
    std::u16string piece;
    if (!FindSetPiece(sets, a.Value("only-set"), context.drives, &piece, &error)) {
      return Fail(context, kExitFailed, error, "no_such_set");
    }
    selection.set_pattern = piece;
  } else if (a.Has("folder")) {
    // The folder is made absolute before it is put in drive form, the form of the catalog's own
    // paths, such as C:\data.
    selection.folder_literal = context.drives.ToDrivePath(AbsolutePath(a.Value("folder")));
  }
  // The tree as of a set: the newest version of each path in its chain,
  // within what the other options chose.
  const BackupSet* as_of = nullptr;
  if (a.Has("set") || a.Has("at")) {
    as_of = a.Has("set") ? FindSet(sets, a.Value("set"), context.drives, &error) : SetAtTime(sets, a.Value("at"), &error);
    if (as_of == nullptr) return Fail(context, kExitFailed, error, "no_such_set");
  }
  const std::u16string extensions = Utf8ToUtf16(a.Value("ext"));
  // Each path's rows are chosen and shown as they are read.
  auto versions_of = [&](std::list<BKCatalogEntry>& rows, auto show) {
    if (a.Has("ext")) FilterByExtension(rows, extensions);
    if (as_of != nullptr) rows = TreeAsOf(sets, *as_of, rows);
    for (const ItemVersion& version : GroupVersions(rows)) show(version);
    return true;
  };
  if (context.json) {
    // Made once before reading, so the many rows of a set share one time conversion.
    const SetTimes times(sets);
    JsonArrayStream items(Json::Object().Set("catalog", catalog.linux_path()), "items");
    bool listed = catalog.ForEachPath(selection, [&](std::list<BKCatalogEntry>& rows) {
      return versions_of(rows, [&](const ItemVersion& version) {
        items.Push(VersionJson(context, version, SetNumberOf(sets, version.first->backup_time), times));
      });
    }, &error);
    if (!listed) return Fail(context, kExitFailed, error);
    items.Finish();
    return kExitOk;
  }
  // Unlike the JSON form, which pushes items while reading, the table gathers its lines and prints
  // them only after the whole read succeeded; a failed read shows no partial table.
  Table table({"SET>", "TYPE", "SIZE>", "STORED>", "MODIFIED", "PATH"});
  bool listed = catalog.ForEachPath(selection, [&](std::list<BKCatalogEntry>& rows) {
    return versions_of(rows, [&](const ItemVersion& version) {
      const BKCatalogEntry& row = *version.first;
      // Only files show a size, others a dash; the stored bytes are shown for every type.
      bool file = row.type == kEntryTypeFile;
      table.Add({std::to_string(SetNumberOf(sets, row.backup_time)), EntryTypeName(row.type),
                 file ? std::to_string(row.size) : "-", std::to_string(version.stored_bytes),
                 UtcAsLocalText(row.modify_time), context.Shown(row.path)});
    });
  }, &error);
  if (!listed) return Fail(context, kExitFailed, error);
  if (table.empty()) {
    std::printf("no items\n");
  } else {
    table.Print(stdout);
  }
  return kExitOk;
}

// Tells whether a file is a backup piece and names its catalog. The path is checked in Linux form
// first, then handed to the library in drive form.
int IdentifyCommand(const Args& args, const std::string& global_home) {
  CommandContext context;
  int status = PrepareCommand("identify", args, {}, global_home, &context);
  if (status >= 0) return status;
  if (!ExpectPositional(&context, 1, "the file", &status)) return status;
  std::string path = AbsolutePath(context.args.Positional()[0]);
  if (!Exists(path)) return Fail(context, kExitFailed, "no file " + path);
  if (IsDirectory(path)) return Fail(context, kExitFailed, path + " is a folder");
  if (LoadedEdition() == 2) return Fail(context, kExitUsage, "edition 2 cannot identify backup files");
  std::u16string drive_path = context.drives.ToDrivePath(path);
  char16_t found[260] = {};
  // The start value lies outside the two kinds taken as a piece below, and `found` starts zeroed,
  // so neither reads as a hit unless the call sets it.
  int32_t kind = 3;
  int32_t result = CheckFileType(drive_path.c_str(), found, &kind);
  if (result != 0) {
    return Fail(context, kExitFailed,
                "cannot check " + path + ": " + DescribeCode(result, JobResultText(result, true)));
  }
  // `found` is read only for these two kinds; for others the catalog stays empty and JSON gives
  // null.
  bool piece = kind == 0 || kind == 1;
  std::u16string catalog = piece ? std::u16string(found) : std::u16string();
  if (context.json) {
    Json out = Json::Object()
                   .Set("file", context.ShownUtf16(drive_path))
                   .Set("kind", kind)
                   .Set("piece", piece)
                   .Set("catalog", piece ? Json(context.ShownUtf16(catalog)) : Json::Null());
    PrintJson(out);
  } else if (piece) {
    std::printf("%s: a backup piece; its catalog is %s\n", context.Shown(drive_path).c_str(),
                context.Shown(catalog).c_str());
  } else {
    std::printf("%s: not a backup piece with its catalog beside it\n", context.Shown(drive_path).c_str());
  }
  // The exit code carries the answer too: a file that is no piece gets its normal output and still
  // ends with kExitFailed.
  return piece ? kExitOk : kExitFailed;
}

}  // namespace cli
