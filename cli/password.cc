/*
 * Gets a password from the terminal or a file, seals it for a job file and tests sealed texts by
 * unsealing them. Both terminal questions go through one routine that handles echo, and
 * AskNewPassword adds the repetition and the comparison. The plain password is returned in the
 * caller's string, which the caller then owns and has to wipe. Functions with an `error` argument
 * fill it when they return false.
 */
#include "cli/password.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "base/text.h"
#include "cli/files.h"
#include "job/protected_text.h"

namespace cli {
namespace {

// Echo goes off before the prompt is shown, so nothing typed after the
// prompt can be echoed (or flushed away by the switch).
bool ReadLineQuietly(const std::string& prompt, std::string* line) {
  struct termios saved {};
  // Fails when standard input is a pipe or a file; the line is then read without touching any
  // terminal settings.
  bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  bool read = static_cast<bool>(std::getline(std::cin, *line));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The user's Enter was not echoed either, so the cursor is still on the prompt's line.
    std::fputs("\n", stderr);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return read;
}

}  // namespace

void Wipe(std::string* secret) {
  // Through a volatile pointer the compiler may not drop the writes, though the bytes are not read
  // again.
  volatile char* bytes = secret->data();
  for (size_t i = 0; i < secret->size(); ++i) bytes[i] = '\0';
  secret->clear();
}

bool AskSecret(const std::string& prompt, std::string* secret) { return ReadLineQuietly(prompt, secret); }

bool AskNewPassword(std::string* password, std::string* error) {
  // Piped input is refused here, while AskSecret accepts it.
  if (isatty(STDIN_FILENO) == 0) {
    *error = "no terminal to ask the password on; give --password-file FILE";
    return false;
  }
  std::string again;
  // If the first question fails, the second is not asked.
  if (!AskSecret("Password: ", password) || !AskSecret("Password again: ", &again)) {
    Wipe(password);
    *error = "no password given";
    return false;
  }
  bool same = *password == again;
  Wipe(&again);
  if (!same) {
    Wipe(password);
    *error = "the two passwords differ";
    return false;
  }
  // Reached only when both answers match, so this means two empty lines.
  if (password->empty()) {
    *error = "the password is empty";
    return false;
  }
  return true;
}

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes, error)) {
    *error = "cannot read the password file " + *error;
    return false;
  }
  // Cuts at the first CR or LF, so both kinds of line end work: "abc\r\nx" gives "abc". Without a
  // line end the whole file is the password.
  size_t end = bytes.find_first_of("\r\n");
  password->assign(bytes, 0, end == std::string::npos ? bytes.size() : end);
  Wipe(&bytes);
  if (password->empty()) {
    *error = "the password file " + path + " holds no password on its first line";
    return false;
  }
  return true;
}

bool CanUnseal(const std::u16string& sealed) {
  std::u16string plain;
  // An empty result counts as a failure even when unsealing itself succeeded.
  bool ok = ReadProtectedText(sealed, &plain) == 0 && !plain.empty();
  for (char16_t& unit : plain) unit = 0;
  return ok;
}

bool SameSealedPassword(const std::u16string& first, const std::u16string& second) {
  // Two absent passwords are the same; an absent one differs from a present one.
  if (first.empty() || second.empty()) return first.empty() && second.empty();
  std::u16string a, b;
  // Compares what was sealed, not the sealed texts. If either cannot be read the answer is false,
  // even for two identical texts.
  bool same = ReadProtectedText(first, &a) == 0 && ReadProtectedText(second, &b) == 0 && a == b;
  for (char16_t& unit : a) unit = 0;
  for (char16_t& unit : b) unit = 0;
  return same;
}

bool SealPassword(const std::string& password, std::u16string* sealed, std::string* error) {
  std::u16string units = Utf8ToUtf16(password);
  HRESULT result = SealProtectedText(units, sealed);
  for (char16_t& unit : units) unit = 0;
  if (result != 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
    *error = std::string("the password could not be sealed (") + code +
             "); check that the key folder ~/.config/kestrun can be written";
    return false;
  }
  return true;
}

}  // namespace cli
