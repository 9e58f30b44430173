// The help texts of the commands.
#include <string>

#include "cli/command_context.h"

namespace cli {
namespace {

constexpr char kGeneral[] = R"(kestrun - file and folder backups with libKestrun

usage: kestrun [--home DIR] [--edition 2] COMMAND [OPTIONS]

commands:
  job create ID ...      write a backup job
  job show ID            show a job
  job list               list the jobs of the home
  backup ID              run a backup job
  sets CATALOG           list the backup sets of a catalog
  ls CATALOG             list the items of a catalog
  restore CATALOG        restore items from a catalog
  identify FILE          tell whether a file is a backup piece, and its catalog
  log                    show the job log
  devices                list the removable drives and portable devices
  check CATALOG          check a backup's pieces against its catalog
  rebuild-catalog DIR    make a lost catalog again from the pieces in DIR
  mount CATALOG DIR      browse a backup as a read-only folder
  help [COMMAND]         show help

Every command takes --help. The home (jobs, job log, catalogs, settings) is
--home DIR, else $KESTRUN_HOME, else ~/.local/share/kestrun (/var/lib/kestrun
for root). CATALOG is a catalog file, the destination folder of a job, or a
backup piece. Paths are shown in Linux form; --raw shows the drive-letter form
the library uses. --json prints the result for scripts. --edition 2 runs the
command with the library's edition 2 (job files in Vaultline/jobs of the home,
files named after the job, schedules and period sets).

exit status: 0 success; 1 the job, query or check failed; 2 bad usage;
3 a job succeeded but skipped items; 130 stopped with Ctrl-C.
)";

constexpr char kJobCreate[] = R"(usage: kestrun job create ID --source PATH... (--dest PATH | --dest-disc LETTER) [options]

Writes the job file Jobs/ID.xml in the home.

  ID                    the job number, 1 to 2147483647 (not 40000, which
                        the job log uses for restores)
  --source PATH...      files and folders to back up (one or more, or repeat
                        the option)
  --mail STORE[:FOLDER,...]
                        a mail store to back up (a Maildir, an mbox folder
                        tree such as Thunderbird's Local Folders, or an mbox
                        file), only the named folders when given ("Inbox",
                        "Sent", "Archive/2024"); repeat for more stores. A
                        restore merges the messages back into the store
  --dest PATH           the folder the backup pieces and catalog go into;
                        it must not lie inside a source
  --dest-disc LETTER    burn the backup onto discs in the recorder with this
                        drive letter (E: or e), one piece per disc
  --recorder RECORDER   the recorder of --dest-disc, added to the section
                        RECORDERS of IOrvane.ini: stdio:/path/backup.iso
                        (a disc image; ;size=700M sets its size, 4.7 GB
                        by default) or a drive such as /dev/sr0
  --disc-label TEXT     the discs' volume name (default IOrvane)
  --compress            compress stored data
  --encrypt             encrypt stored data with a password (AES)
  --key-size N          128, 192 or 256 bits (default 256)
  --hint TEXT           a password hint, stored in the catalog
  --password-file FILE  read the password from the first line of FILE;
                        without it the password is asked twice on the
                        terminal, without echo
  --device TYPE...      also back up every portable device of this type that
                        is plugged in when the job runs: camera, ipod, psp,
                        stick or mp3-player (see kestrun devices); a job may
                        name devices only, without --source
  --name TEXT           a name for the job (default "Job ID")
  --force               replace an existing job of that number

The password is sealed for the account that creates the job (it is never
stored in the clear), so only that account can run the job. A path on a file
system other than the root's gets a drive letter of its own, recorded in the
section DRIVES of IOrvane.ini in the home.

When a disc is full the backup asks for the next one. For a disc image the
finished image is moved aside (backup.iso becomes backup-disc1.iso, ...) and
the backup goes on by itself; for a drive, change the disc and answer yes.
)";

constexpr char kJobShow[] = R"(usage: kestrun job show ID [--json] [--raw]

Shows a job: its sources, destination, compression and encryption, and how
many backups it has made. The password is never shown.
)";

constexpr char kJobList[] = R"(usage: kestrun job list [--json] [--raw]

Lists the jobs of the home.
)";

constexpr char kBackup[] = R"(usage: kestrun backup ID [--yes | --no] [--verbose] [--json] [--raw]

Runs backup job ID. On a terminal a live line shows the percentage, the rate,
the time left and the current file; otherwise plain lines report every tenth
(every item with --verbose). At the end a summary shows what was stored, what
was skipped and the result.

Questions of the job (start the job's backups anew when a piece of an earlier
backup is missing, insert the next disc, credentials for a remote agent) are
asked on the terminal, or answered:
  --yes        accept every yes/no question
  --no         decline every question
With neither and no terminal, questions are declined. Ctrl-C stops the job
cleanly; a second Ctrl-C ends the program at once.

exit status: 0 success; 1 the job failed; 3 success with skipped items;
130 stopped with Ctrl-C.
)";

constexpr char kSets[] = R"(usage: kestrun sets CATALOG [--json] [--raw]

Lists the backup sets of a catalog and their pieces. Sets are numbered from 1
in the order they were made; the numbers are what --set takes.
)";

constexpr char kLs[] = R"(usage: kestrun ls CATALOG [--set N|PIECE | --folder PATH | --ext .a;.b] [--json] [--raw]

Lists the items recorded in a catalog: every item of every set, or
  --set N|PIECE    the items of one set (its number or one of its pieces)
  --folder PATH    the items directly inside a folder
  --ext .a;.b      files with these extensions (and every folder)
)";

constexpr char kRestore[] = R"(usage: kestrun restore CATALOG [selection] [--to DIR] [--conflict MODE] [options]

Restores items from a catalog. Selection (default: the newest version of
every item in the catalog):
  --set N|PIECE     the items of one set, as `ls --set` lists them
  --folder PATH     the newest version of a folder and everything below it
  --match GLOB      the newest version of the items whose name matches GLOB
                    (or whose whole path does, when GLOB holds a '/')
Where to:
  --to DIR          restore below DIR, keeping the full original path
                    (DIR/home/ann/file); without it, items go back to their
                    own places
  --conflict MODE   what to do with items that exist already:
      rename                  files are restored beside them as name(1).ext;
                              existing folders are used as they are (default)
      keep-folders            as rename, but existing folders are left
                              untouched (their times are not restored)
      keep-unchanged-folders  as rename, but existing folders whose
                              modification time equals the backup's are left
                              untouched
      overwrite               files are overwritten
Other options:
  --pieces DIR      look for pieces in DIR first (default: beside the catalog)
  --pieces IMAGE... the disc images (.iso) that hold the pieces; CATALOG may
                    be the last disc's image, which holds the catalog. As
                    root they are mounted read-only, otherwise read out
                    into a temporary folder
  --yes | --no      answers to the restore's questions (see backup --help)
  --dry-run         list what would be restored, restore nothing
  --verbose         a progress line per item when not on a terminal

exit status: 0 success; 1 the restore failed; 3 success with skipped items;
130 stopped with Ctrl-C.
)";

constexpr char kIdentify[] = R"(usage: kestrun identify FILE [--json] [--raw]

Tells whether FILE is a backup piece and which catalog beside it records it.

exit status: 0 a piece with its catalog; 1 anything else, or the check failed.
)";

constexpr char kDevices[] = R"(usage: kestrun devices [--json]

Lists the removable drives mounted now: the drive letter the library gives
each (from DRIVES in IOrvane.ini, else a letter of its own, remembered per
file system in RemovableDrives.ini of the home, so a device keeps its letter),
the kind of device it is (camera, iPod, PSP, pen drive, music player), the USB
device behind it and where it is mounted. A job created with --device TYPE
backs up the drives of that kind.
)";

constexpr char kLog[] = R"(usage: kestrun log [--job N] [--limit N] [--json] [--raw]

Shows the job log of the home (logs/I_ORVANE_LOG.XL): every row each job
wrote, oldest first. Restores are logged as job 40000.
  --job N     only the rows of job N
  --limit N   only the last N rows
)";

constexpr char kCheck[] = R"(usage: kestrun check CATALOG [--read-data] [--set N] [--pieces DIR] [--json] [--raw]

Checks a backup against its catalog without restoring anything: every piece
the catalog lists exists and has a sound trailer, the trailers of each set
agree with each other and with the catalog, every catalog row has its entry
in the trailer and the reverse, and no portion reaches past its piece's data.
  --read-data   also read, decrypt and inflate every portion of every item,
                parse its backup stream and compare the CRC its entry keeps
  --set N       only set N (a number from `kestrun sets`, or one of its pieces)
  --pieces DIR  look for pieces in DIR first when they are not where the
                catalog says (the catalog's folder is always looked at)

Each problem names its set, piece, offset in the piece and item.

exit status: 0 nothing is wrong; 1 a problem was found or the catalog cannot
be read; 2 bad usage.
)";

constexpr char kRebuildCatalog[] = R"(usage: kestrun rebuild-catalog DIR [--out CATALOG] [--json] [--raw]

Makes a catalog from the backup pieces (*.KBF) in DIR, for a backup whose
catalog was lost: the pieces of each set are found by their names and
trailers, the sets are ordered by backup time (the oldest taken as the full
backup, the later ones as its incremental backups), and every item the
trailers describe gets its rows, as the backups wrote them. A set whose
backup did not finish is recovered from its last intermediate trailer.
  --out CATALOG   where the catalog goes (default: "File and Folder
                  Backup.CAL" in DIR); an existing file is never replaced

The trailers keep item times to the second, so the next backup of the job
may store again the files whose times had a fraction of a second.

exit status: 0 rebuilt; 3 rebuilt, with notes on pieces passed over or items
left out; 1 nothing could be rebuilt.
)";

constexpr char kMount[] = R"(usage: kestrun mount CATALOG MOUNTPOINT [--pieces DIR]

Shows the backup as a read-only file system on MOUNTPOINT (FUSE):
  sets/N - YYYY-MM-DD HH.MM.SS/PATH   every item as of set N: the newest
                                     version up to that set since the full
                                     backup it continues
  latest/PATH                        the same for the newest set
PATH is the item's own path (/home/ann/notes.txt shows as
latest/home/ann/notes.txt). Files are decoded when they are read; sizes,
times, modes, owners and groups are those stored. A damaged item gives an
input/output error for its own reads only.
  --pieces DIR  look for pieces in DIR first when they are not where the
                catalog says (the catalog's folder is always looked at)

The command serves the file system until it is unmounted: Ctrl-C, or
fusermount3 -u MOUNTPOINT from elsewhere.

exit status: 0 unmounted cleanly; 1 the catalog cannot be read or the file
system cannot be mounted; 2 bad usage.
)";

}  // namespace

const char* CommandHelp(const std::string& command) {
  if (command == "job create") return kJobCreate;
  if (command == "job show") return kJobShow;
  if (command == "job list") return kJobList;
  if (command == "backup") return kBackup;
  if (command == "sets") return kSets;
  if (command == "ls") return kLs;
  if (command == "restore") return kRestore;
  if (command == "identify") return kIdentify;
  if (command == "log") return kLog;
  if (command == "devices") return kDevices;
  if (command == "check") return kCheck;
  if (command == "mount") return kMount;
  if (command == "rebuild-catalog") return kRebuildCatalog;
  return kGeneral;
}

}  // namespace cli
