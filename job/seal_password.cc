// kestrun-seal-password: reads a password from standard input (without echo
// on a terminal) and prints the Base64 text that a job file's `password`
// attribute holds for it, sealed for the account that runs the program.
// An empty password is refused: a job without one has an empty attribute.
// The password is never taken from the command line, where other users
// could see it.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "job/protected_text.h"
#include "platform/text.h"

namespace {

// One line of standard input without its line end; echo is off while a
// terminal is read.
bool ReadSecretLine(std::string* line) {
  bool terminal = isatty(STDIN_FILENO) != 0;
  struct termios saved {};
  if (terminal) {
    std::fputs("Password: ", stderr);
    tcgetattr(STDIN_FILENO, &saved);
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool read = static_cast<bool>(std::getline(std::cin, *line));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return read;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s < password\n", argv[0]);
    return 2;
  }
  std::string password;
  if (!ReadSecretLine(&password)) {
    std::fputs("no password given\n", stderr);
    return 1;
  }
  if (password.empty()) {
    std::fputs("an empty password is no password: leave the attribute empty\n", stderr);
    return 1;
  }
  std::u16string text;
  HRESULT result = SealProtectedText(Utf8ToUtf16(password), &text);
  password.assign(password.size(), '\0');
  if (result != 0) {
    std::fprintf(stderr, "sealing failed: 0x%08X\n", static_cast<unsigned>(result));
    return 1;
  }
  std::cout << Utf16ToUtf8(text) << '\n';
  return 0;
}
