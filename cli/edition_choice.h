// `kestrun --edition 2`: the host runs its commands with edition 2's
// libKestrun.so, the copy in the "edition2" folder beside edition 3's. Both
// have the same name, so the program starts itself again with that folder
// first in the loader's search path, and from then on asks which copy it
// was given.
//
// Under edition 2 the home also serves as the all-users folder: job files
// are "Vaultline/jobs/<id>.xml" in the home (KESTRUN_ALLUSERS_FOLDER).
#ifndef KESTRUN_CLI_EDITION_CHOICE_H_
#define KESTRUN_CLI_EDITION_CHOICE_H_

#include <string>

namespace cli {

// 2 when the loaded libKestrun.so lies in a folder named "edition2", else 3.
int LoadedEdition();

// Makes `edition` (2 or 3) the one this process runs with. Returns true when
// it already is; otherwise starts the program again (argv as given) with the
// other copy and returns only on failure, false with `error`.
bool RunWithEdition(int edition, char** argv, std::string* error);

}  // namespace cli

#endif  // KESTRUN_CLI_EDITION_CHOICE_H_
