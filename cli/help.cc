// The help texts of the commands.
#include <string>

#include "cli/command_context.h"

namespace cli {
namespace {

// Also the answer for names CommandHelp does not know, a bare "job" among them, so it has to make
// sense without a command. Its rules on the home, on what CATALOG may be, and on --json, --raw and
// --edition are stated once here, and the other texts lean on them. In these raw strings the text
// starts right after the opening parenthesis, which avoids a blank first line, and a closing
// parenthesis directly followed by a double quote would end the literal early.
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
  cloud ...              online storage: settings, secret key, listing
  find PATTERN [CATALOG] every stored version of the matching paths
  diff CATALOG A B       what changed from set A to set B
  help [COMMAND]         show help

Every command takes --help. The home (jobs, job log, catalogs, settings) is
--home DIR, else $KESTRUN_HOME, else ~/.local/share/kestrun (/var/lib/kestrun
for root). CATALOG is a catalog file, the destination folder of a job, or a
backup piece, or a job ID (the destination folder of that job). Paths are
shown in Linux form; --raw shows the drive-letter form the library uses.
--json prints the result for scripts. --edition 2 runs the command with the
library's edition 2 (job files in Vaultline/jobs of the home, files named
after the job, schedules and period sets).

exit status: 0 success; 1 the job, query or check failed; 2 bad usage;
3 a job succeeded but skipped items; 130 stopped with Ctrl-C.
)";

// Several promises here are tied to other places. The exclusion rules must agree with
// cli/excludes.h: a leading '/' anchors at the source, an absolute path inside a source names the
// same entry ("/home/ann/.cache" for the source /home/ann equals "/.cache"), and '#' lines in a
// pattern file are skipped. The number 40000 is refused as an ID because kLog lists restores under
// it; the upper bound is the largest signed 32-bit integer. The --device types correspond to the
// kinds kDevices describes, and --start-over appears in kBackup with a related but separate
// meaning.
constexpr char kJobCreate[] = R"(usage: kestrun job create ID --source PATH... (--dest PATH | --dest-disc LETTER | --dest-agent USER@HOST:/PATH | --dest-cloud) [options]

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
  --dest PATH           the folder the backup pieces and catalog go into; a
                        missing one is made now. Inside a source it is left
                        out of the backup. Later backups refuse to run when
                        it is missing, or when the disk it was on when the
                        job was made is not mounted
  --create-dest         let every backup make the destination when it is
                        missing (do not use it for a removable disk)
  --exclude PATTERN     leave out what matches (repeatable): '*' and '?'
                        within a name, '**' any number of folders; a leading
                        '/' anchors the pattern at the source, any other
                        pattern matches at any depth ('*.tmp', '/build',
                        'node_modules'); an absolute path inside a source
                        names that entry
  --exclude-file FILE   the patterns of FILE, one a line ('#' comments)
  --exclude-caches      leave out folders holding a CACHEDIR.TAG
  --one-file-system     do not cross into other file systems mounted below a
                        source (as tar and restic do): such a folder and
                        everything in it are left out, and this is not
                        reported as a skipped item
  --dest-disc LETTER    burn the backup onto discs in the recorder with this
                        drive letter (E: or e), one piece per disc
  --recorder RECORDER   the recorder of --dest-disc, added to the section
                        RECORDERS of IOrvane.ini: stdio:/path/backup.iso
                        (a disc image; ;size=700M sets its size, 4.7 GB
                        by default) or a drive such as /dev/sr0
  --disc-label TEXT     the discs' volume name (default IOrvane)
  --dest-agent USER@HOST:/PATH
                        back up to another computer instead: the folder
                        PATH on HOST, reached over SSH/SFTP as USER (see
                        the section AGENT of IOrvane.ini for the port and
                        host keys)
  --agent-password-file FILE
                        read USER's password on HOST from the first line of
                        FILE; without it the password is asked once on the
                        terminal, without echo. It is sealed like the job's.
  --dest-cloud          back up into online storage instead: the bucket of
                        the home's [CLOUD] settings (see kestrun cloud), or,
                        with none, the local folder bucket Cloud/ in the home;
                        the backup is one object, never split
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
  --force               replace an existing job of that number; when that
                        changes the password or the destination of a job
                        that has made backups, its next backup starts a new
                        chain (with a new password the old pieces are
                        deleted): asked on a terminal, else refused
  --start-over          agree to that without being asked

What happens to the password: the job file keeps it sealed for the account
that creates the job, so only that account can run the job. The pieces of an
encrypted backup carry the password as their format requires (anyone holding
the pieces can read it from them), so encryption keeps a casual reader out,
not a determined one. A path on a file
system other than the root's gets a drive letter of its own, recorded in the
section DRIVES of IOrvane.ini in the home.

When a disc is full the backup asks for the next one. For a disc image the
finished image is moved aside (backup.iso becomes backup-disc1.iso, ...) and
the backup goes on by itself; for a drive, change the disc and answer yes.
)";

// The promise about the password covers --json and --raw too, since both are offered here without
// an exception. A field added to the job's output has to respect it, and a new kind of setting
// belongs in this summary.
constexpr char kJobShow[] = R"(usage: kestrun job show ID [--json] [--raw]

Shows a job: its sources, destination, compression and encryption, and how
many backups it has made. The password is never shown.
)";

// Which home is meant follows the order given in kGeneral: --home, then KESTRUN_HOME, then the
// default folder. The numbers of these jobs are also what FindCommand goes through when it is
// given no catalog.
constexpr char kJobList[] = R"(usage: kestrun job list [--json] [--raw]

Lists the jobs of the home.
)";

// The answers are split by what they cost: --yes only accepts questions that add something, while
// discarding old sets needs --start-over by name. A new question of a job therefore has to be put
// in one of these two groups before its text is written. kRestore sends readers here for --yes and
// --no, so their wording has to suit both commands. Statuses 3 and 130 repeat the table in
// kGeneral and must change together with it.
constexpr char kBackup[] = R"(usage: kestrun backup ID [--yes | --no] [--start-over] [--verbose] [--quiet] [--json] [--raw]

Runs backup job ID. On a terminal a live line shows the percentage, the rate,
the time left and the current file; otherwise plain lines report every tenth
(every item with --verbose). At the end a summary shows what was stored, what
was skipped and the result.

Questions of the job (start the job's backups anew when a piece of an earlier
backup is missing, insert the next disc, credentials for a remote agent) are
asked on the terminal, or answered:
  --yes        accept the questions that add (go on with the next disc);
               it never answers one that discards backups
  --start-over start the job's backups anew when a piece of an earlier
               backup is missing: a full backup, and the job's old sets and
               pieces are deleted (the summary says how many)
  --no         decline every question
With neither and no terminal, questions are declined. Ctrl-C stops the job
cleanly; a second Ctrl-C ends the program at once.

exit status: 0 success; 1 the job failed; 3 success with skipped items;
130 stopped with Ctrl-C.
)";

// These numbers are the common currency of the commands: --set here and in kLs, kRestore and
// kCheck, SET_A and SET_B in kDiff, and the set column that FindCommand prints all refer to them.
// They follow the order within one catalog, so set 2 of one catalog has nothing to do with set 2
// of another.
constexpr char kSets[] = R"(usage: kestrun sets CATALOG [--json] [--raw]

Lists the backup sets of a catalog and their pieces. Sets are numbered from 1
in the order they were made; the numbers are what --set takes.
)";

// The difference between --set and --only-set is the part readers trip over. If a file was stored
// in full backup 1 and again in set 3 of the same chain, --set 2 lists the version from set 1,
// while --only-set 2 does not list the file at all. kRestore and kDiff refer to this text for what
// "the tree as of set N" means, so that definition should stay complete here.
constexpr char kLs[] = R"(usage: kestrun ls CATALOG [--set N|PIECE | --at TIME | --only-set N|PIECE]
                  [--folder PATH | --ext .a;.b] [--json] [--raw]

Lists the items recorded in a catalog: every version of every item, or
  --set N|PIECE       the tree as of set N: of each path, the newest version
                      stored in set N or before it, in the chain of backups
                      set N belongs to (back to its full backup)
  --at TIME           the same for the newest set made at or before TIME,
                      a local time: YYYY-MM-DD[ HH:MM[:SS]]
  --only-set N|PIECE  only what set N itself stored
  --folder PATH       the items directly inside a folder
  --ext .a;.b         files with these extensions (and every folder)
--set and --at combine with --folder and --ext.
)";

// Selection, target and conflict handling are separate choices and combine. A GLOB without a slash
// is held against the item's name, one with a slash against the whole path, the same rule kFind
// gives, so a path found there can be passed to --match. With the default mode an existing
// notes.txt stays and the restored file becomes notes(1).txt. Here --pieces DIR goes before the
// recorded places, whereas in kCheck and kMount it serves pieces that are not where the catalog
// says; the texts differ on purpose of meaning and should not be merged.
constexpr char kRestore[] = R"(usage: kestrun restore CATALOG [selection] [--to DIR] [--conflict MODE] [options]

Restores items from a catalog. Selection (default: the newest version of
every item in the catalog):
  --set N|PIECE     the tree as of set N, as `ls --set` lists it
  --at TIME         the tree as of the newest set made at or before TIME
  --only-set N|PIECE  only what set N itself stored
  --folder PATH     a folder and everything below it
  --match GLOB      the items whose name matches GLOB (or whose whole path
                    does, when GLOB holds a '/')
--folder and --match take the newest version, or with --set/--at the version
of the tree as of that set: restore CAT --set 3 --match /home/ann/notes.txt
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
      skip                    existing files are left as they are, and
                              existing folders untouched
      if-newer                an existing file is overwritten only when the
                              stored version was modified later
Other options:
  --pieces DIR      read the pieces from DIR where they are there, before
                    their recorded places (default: the folder of a catalog
                    named by its path), so a copy is read as the copy
  --pieces IMAGE... the disc images (.iso) that hold the pieces; CATALOG may
                    be the last disc's image, which holds the catalog. As
                    root they are mounted read-only, otherwise read out
                    into a temporary folder
  --yes | --no      answers to the restore's questions (see backup --help)
  --dry-run         list where each item would land (renames included) and
                    what happens to it; restore nothing
  --quiet           print nothing but errors
  --verbose         a progress line per item when not on a terminal

exit status: 0 success; 1 the restore failed; 3 success with skipped items;
130 stopped with Ctrl-C.
)";

// Status 1 covers a file that is no piece, a piece without its catalog and a failed check alike,
// so a script that must tell these apart needs the output and not just the status.
constexpr char kIdentify[] = R"(usage: kestrun identify FILE [--json] [--raw]

Tells whether FILE is a backup piece and which catalog beside it records it.

exit status: 0 a piece with its catalog; 1 anything else, or the check failed.
)";

// The kinds listed here are the ones that --device in kJobCreate takes, though spelled there as
// option words, so a new kind has to be added to both texts. A letter comes from one of two
// places: the DRIVES section when it has one, else the remembered one.
constexpr char kDevices[] = R"(usage: kestrun devices [--json]

Lists the removable drives mounted now: the drive letter the library gives
each (from DRIVES in IOrvane.ini, else a letter of its own, remembered per
file system in RemovableDrives.ini of the home, so a device keeps its letter),
the kind of device it is (camera, iPod, PSP, pen drive, music player), the USB
device behind it and where it is mounted. A job created with --device TYPE
backs up the drives of that kind.
)";

// One text serves every form of the command, because CommandHelp knows only the key "cloud"; the
// job commands have a text each instead. The brackets around show mean that a bare "kestrun cloud"
// does the same. An empty endpoint is a real setting, not a missing one: it selects the local
// folder bucket. The secret key itself is not among the keys of set; it goes through set-secret or
// the environment.
constexpr char kCloud[] = R"(usage: kestrun cloud [show] [--json]
       kestrun cloud set KEY=VALUE...
       kestrun cloud set-secret [--secret-file FILE]
       kestrun cloud ls [--json]
       kestrun cloud get NAME FILE

Online storage of the home: the section [CLOUD] of IOrvane.ini.
  show         the settings in use (the secret key is never shown)
  set          writes keys: endpoint=HOST:PORT (empty: the local folder
               bucket), bucket=NAME, region=NAME, prefix=TEXT (put before
               every object name, "pc1/"), access_key_id=ID, tls=0|1,
               ca_file=FILE (certificates to trust for https),
               folder=DIR (the local bucket, default Cloud/ in the home),
               secret_file=FILE
  set-secret   seals the secret access key for this account (asked on the
               terminal without echo, or the first line of FILE); it is
               never stored in the clear
  ls           the objects in the bucket, with their sizes
  get          fetches the object NAME into FILE: a catalog such as
               "File and Folder Backup_3.CAL", to restore from on a machine
               whose home has none

AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, when set, take the place of the
stored access key and secret.
)";

// The number 40000 must match the ID that kJobCreate refuses, or a job's rows would mix with those
// of restores. --limit counts from the end but keeps the order: of 120 rows, --limit 20 shows rows
// 101 to 120, oldest first.
constexpr char kLog[] = R"(usage: kestrun log [--job N] [--limit N] [--json] [--raw]

Shows the job log of the home (logs/I_ORVANE_LOG.XL): every row each job
wrote, oldest first. Restores are logged as job 40000.
  --job N     only the rows of job N
  --limit N   only the last N rows
)";

// Without --read-data the check compares records, trailers and extents but not the stored bytes,
// so status 0 then says nothing about whether the contents still decode. Only the flag brings the
// CRC comparison. Status 1 stands both for a problem found and for a catalog that could not be
// read.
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

// The order of the sets is inferred from backup times: of three sets found, the oldest becomes the
// full backup and the other two its incremental ones. Status 3 has its own meaning here, a rebuilt
// catalog with notes, and not the skipped items of kGeneral. The remark on fractions explains a
// visible effect: a time of 10:12:31.5 comes back as 10:12:31, so the file can look modified to
// the next backup.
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

// The newest set is reachable by two paths: if it is set 4, latest/home/ann/notes.txt and the same
// path below the folder starting with "4 - " show one item. The folder names write the time with
// dots where the other texts use colons. Unlike the other commands this one keeps running until
// the unmount.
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

// The text leaves out what FindCommand does at the edges: without a CATALOG, jobs whose catalog
// cannot be opened are passed over, while a named one that cannot be opened ends the command with
// an error. Finding nothing is still a success.
constexpr char kFind[] = R"(usage: kestrun find PATTERN [CATALOG...] [--json] [--raw]

Lists every stored version of the items whose name matches PATTERN (or whose
whole path does, when PATTERN holds a '/'), with its set, backup time and
size, in the given catalogs or, without one, in those of every job of the
home. Use the set with `restore --set N --match PATH` to get that version.
)";

// The reservation about removed paths describes the removals_known test in DiffCommand; if that
// condition changes, this paragraph has to follow. Swapping SET_A and SET_B turns additions into
// removals only where that test allows it.
constexpr char kDiff[] = R"(usage: kestrun diff CATALOG SET_A SET_B [--json] [--raw]

Compares the tree as of set A with the tree as of set B (see ls --set):
the paths added and changed, and the removed ones where the catalog can tell
(when set B's chain starts with a newer full backup than set A's; within one
chain an incremental backup does not record what went away).
)";

}  // namespace

// Gives the text for a command's full name, compared exactly and with case. The result is never
// null and points at a constant that lives as long as the program, so the caller must not free it.
// A new command needs its own constant, a comparison here and a line in kGeneral; without the
// comparison its users would silently get the general text.
const char* CommandHelp(const std::string& command) {
  // The job commands are keyed by both words with a single space between them, so the caller has
  // to join them before asking.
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
  if (command == "cloud") return kCloud;
  if (command == "find") return kFind;
  if (command == "diff") return kDiff;
  return kGeneral;
}

}  // namespace cli
