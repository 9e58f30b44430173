/*
 * Turns numeric result codes into phrases, using two fixed tables and SQLite's own error strings.
 * The same number can mean different things in each source, so JobResultText depends on the order
 * in which it asks them, and the system-error flag decides which table comes first. An empty
 * string means that no meaning was found, and DescribeCode then gives the number alone.
 */
#include "cli/result_text.h"

#include <sqlite3.h>

namespace cli {
namespace {

struct CodeText {
  int32_t code;
  const char* text;
};

// Kept apart from the Win32 table because 1, 13 and 1359 occur in both with different meanings.
constexpr CodeText kLibraryCodes[] = {
    {0, "success"},
    {1, "memory could not be allocated"},
    {13, "the disc engine could not be initialised"},
    {17, "no recorder serves the destination drive"},
    {97, "a question was declined or the search was cancelled"},
    {98, "compression could not be initialised or failed"},
    {99, "decompression could not be initialised or failed"},
    {1133, "a file entry of the final trailer could not be written"},
    {1359, "an internal failure in compression or the password digest"},
    {4098, "the destination device went away during a write"},
    {4106, "not enough space on the destination"},
    {8106, "a container piece is damaged"},
    {8201, "a file or folder could not be had (home folder, job file, job password, job log, catalog, "
           "target file or piece name)"},
    {8202, "a seek failed on the destination, or the catalog's piece list could not be read"},
    {8203, "the job file could not be saved"},
    {8204, "an unexpected failure inside the data pump"},
};

constexpr CodeText kWin32Codes[] = {
    {1, "incorrect function"},
    {2, "the file was not found"},
    {3, "the path was not found"},
    {4, "too many open files"},
    {5, "access is denied"},
    {6, "the handle is invalid"},
    {8, "not enough memory"},
    {13, "the data is invalid"},
    {15, "the drive was not found"},
    {19, "the medium is write protected"},
    {21, "the device is not ready"},
    {23, "data error (cyclic redundancy check)"},
    {29, "the device cannot be written to"},
    {30, "the device cannot be read from"},
    {32, "the file is in use by another process"},
    {38, "reached the end of the file"},
    {39, "the disk is full"},
    {50, "the request is not supported"},
    {53, "the network path was not found"},
    {80, "the file exists"},
    {87, "a parameter is incorrect"},
    {112, "there is not enough space on the disk"},
    {120, "this function is not available in this build"},
    {122, "the data area passed to a call is too small"},
    {123, "the file name, folder name or volume label syntax is incorrect"},
    {145, "the folder is not empty"},
    {183, "a file with that name already exists"},
    {206, "the file name or extension is too long"},
    {1223, "the operation was cancelled by the user"},
    {1326, "the user name or password is incorrect"},
    {1359, "an internal error occurred"},
};

// Linear search that returns the table's own static text, or nullptr when the code is not listed;
// callers turn nullptr into their own fallback.
const char* Find(const CodeText* table, size_t count, int32_t code) {
  for (size_t i = 0; i < count; ++i) {
    if (table[i].code == code) return table[i].text;
  }
  return nullptr;
}

}  // namespace

std::string Win32Text(int32_t code) {
  const char* text = Find(kWin32Codes, std::size(kWin32Codes), code);
  return text == nullptr ? std::string() : std::string(text);
}

std::string SqliteText(int32_t code) { return std::string("catalog: ") + sqlite3_errstr(code); }

std::string JobResultText(int32_t result, bool system_error) {
  if (system_error) {
    // With the flag set the Win32 wording wins: 13 reads "the data is invalid", while without the
    // flag it is the disc engine text. A flagged code missing from the Win32 table still gets a
    // try in the library table.
    std::string text = Win32Text(result);
    if (!text.empty()) return text;
  }
  // Must come before the SQLite range test, because 1, 13 and 17 are SQLite codes too. An
  // unflagged 5 is not in this table and so becomes "catalog: database is locked".
  if (const char* text = Find(kLibraryCodes, std::size(kLibraryCodes), result)) return text;
  // A flagged code stops here, so it is not worded as a catalog error.
  if (system_error) return "system error";
  // Without the system-error flag a small code comes from a catalog step.
  if (result > 0 && result < 256) return SqliteText(result);
  // Reached by unflagged codes outside 1 to 255, such as 1223, the host's own cancel answer.
  std::string text = Win32Text(result);
  if (!text.empty()) return text;
  // SQLite has no separate sign for an unknown code, so its fallback text is compared. The
  // extended code 266 passes and gives "catalog: disk I/O error".
  if (std::string(sqlite3_errstr(result)) != "unknown error") return SqliteText(result);
  return "";
}

std::string DescribeCode(int32_t code, const std::string& meaning) {
  std::string text = "code " + std::to_string(code);
  if (!meaning.empty()) text += " (" + meaning + ")";
  return text;
}

}  // namespace cli
