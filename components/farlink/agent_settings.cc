/*
 * Reads the agent settings afresh on each call and fills in defaults. Values that cannot be used
 * are passed over rather than reported, so the caller gets a usable result even from a missing or
 * faulty file.
 */
#include "components/farlink/agent_settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "base/settings_file.h"
#include "base/text.h"
#include "platform/module.h"

namespace {

constexpr const char* kSettingsFileName = "IOrvane.ini";
constexpr const char16_t* kAgentSection = u"AGENT";
constexpr const char16_t* kDrivesSection = u"AGENT_DRIVES";

std::string HomeOfEffectiveUser() {
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // The passwd entry of the effective user comes first; HOME counts only when that gives no
  // absolute path.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  const char* home = getenv("HOME");
  return home != nullptr && home[0] == '/' ? home : "/";
}

// A port number 1..65535, else 0.
uint16_t ParsePort(const std::u16string& text) {
  // Five digits at most, so the value cannot overflow; "65536" passes this test but fails the
  // range check below.
  if (text.empty() || text.size() > 5) return 0;
  uint32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - u'0');
  }
  return value >= 1 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

}  // namespace

AgentSettings ReadAgentSettings() {
  AgentSettings settings;
  std::string file = HostFolderLinux();
  if (!file.empty() && file.back() != '/') file.push_back('/');
  file += kSettingsFileName;
  std::optional<SettingsFile> parsed = SettingsFile::Load(file);
  if (parsed) {
    // An invalid port becomes 0, which means the port the caller passes.
    if (auto port = parsed->Get(kAgentSection, u"port")) settings.port = ParsePort(*port);
    if (auto accept = parsed->Get(kAgentSection, u"accept_new_host_keys")) {
      // Only exactly "1" turns this on; "true" or "yes" leaves new keys refused.
      settings.accept_new_host_keys = *accept == u"1";
    }
    if (auto known = parsed->Get(kAgentSection, u"known_hosts")) {
      std::string path = Utf16ToUtf8(*known);
      // A relative path is ignored, and the default below takes its place.
      if (!path.empty() && path[0] == '/') settings.known_hosts = path;
    }
    settings.drives = DriveMap::FromSettings(*parsed, kDrivesSection);
  }
  if (settings.known_hosts.empty()) {
    std::string home = HomeOfEffectiveUser();
    if (home.back() != '/') home.push_back('/');
    settings.known_hosts = home + ".ssh/known_hosts";
  }
  return settings;
}
