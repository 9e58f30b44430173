/*
 * Keeps a process-wide list of failure rules and disk-space figures that tests add and layer calls
 * consult. Adding converts the path prefix to Linux form, stores the rule under a mutex and raises
 * an atomic flag; CheckFault and ReportedSpace return at once while that flag is down. Clear
 * empties both lists and lowers it again.
 */
#include "platform/fault_injection.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fault_seam.h"
#include "platform/paths.h"
#include "platform/win_error.h"

namespace fault_injection {
namespace {

// skip and times are live counters that CheckFault runs down, so a rule changes as calls match it.
struct FailureRule {
  std::string call;
  std::string prefix;
  DWORD error;
  int skip;
  int times;  // negative: without end
};

struct SpaceRule {
  std::string prefix;
  SpaceFigures figures;
};

struct Seam {
  std::mutex mutex;
  std::vector<FailureRule> failures;
  std::vector<SpaceRule> spaces;
};

Seam& TheSeam() {
  static Seam* seam = new Seam;  // never destroyed: usable at exit
  return *seam;
}

// Set while any rule or figure exists, so inert checks take no lock.
std::atomic<bool> g_active{false};

std::string LinuxPrefix(std::u16string_view path_prefix) {
  // Stays empty and so matches every path.
  if (path_prefix.empty()) return std::string();
  std::string linux_prefix;
  if (WindowsPathToLinux(path_prefix, &linux_prefix) != ERROR_SUCCESS) {
    // A prefix that does not resolve matches nothing real; keep it as given
    // so the rule stays visible but never fires.
    return std::string("\x01unresolved:") + std::string(path_prefix.begin(), path_prefix.end());
  }
  return linux_prefix;
}

// substr stops at the end of the path, so a path shorter than the prefix does not match. The
// comparison ignores component borders: "/a/b" also matches "/a/bc".
bool HasPrefix(std::string_view path, std::string_view prefix) { return path.substr(0, prefix.size()) == prefix; }

}  // namespace

void FailCallLinux(std::string_view call, std::string_view linux_path_prefix, DWORD error, int skip, int times) {
  Seam& seam = TheSeam();
  std::lock_guard<std::mutex> lock(seam.mutex);
  seam.failures.push_back(FailureRule{std::string(call), std::string(linux_path_prefix), error, skip, times});
  g_active = true;
}

void FailCall(std::string_view call, std::u16string_view path_prefix, DWORD error, int skip, int times) {
  FailCallLinux(call, LinuxPrefix(path_prefix), error, skip, times);
}

void SetFreeSpace(std::u16string_view path_prefix, ULONGLONG free_bytes, ULONGLONG total_bytes) {
  // Converted before the lock is taken, so the mutex is not held while path code runs.
  std::string prefix = LinuxPrefix(path_prefix);
  Seam& seam = TheSeam();
  std::lock_guard<std::mutex> lock(seam.mutex);
  seam.spaces.push_back(SpaceRule{prefix, SpaceFigures{free_bytes, total_bytes}});
  g_active = true;
}

void Clear() {
  Seam& seam = TheSeam();
  std::lock_guard<std::mutex> lock(seam.mutex);
  seam.failures.clear();
  seam.spaces.clear();
  g_active = false;
}

// Returns the error to inject, or 0 to let the call proceed. With skip 1 and times 2, the first
// match passes, the second and third fail, and later ones pass.
DWORD CheckFault(std::string_view call, std::string_view linux_path) {
  if (!g_active.load(std::memory_order_relaxed)) return 0;
  Seam& seam = TheSeam();
  std::lock_guard<std::mutex> lock(seam.mutex);
  for (FailureRule& rule : seam.failures) {
    // A used-up rule stays in the list with times at 0 and is passed over.
    if (rule.call != call || !HasPrefix(linux_path, rule.prefix) || rule.times == 0) continue;
    if (rule.skip > 0) {
      --rule.skip;
      // A skipped match does not end the search; a later rule may still fire for this same call.
      continue;
    }
    // A negative count is left alone and so never runs out.
    if (rule.times > 0) --rule.times;
    return rule.error;
  }
  return 0;
}

bool ReportedSpace(std::string_view linux_path, SpaceFigures* figures) {
  if (!g_active.load(std::memory_order_relaxed)) return false;
  Seam& seam = TheSeam();
  std::lock_guard<std::mutex> lock(seam.mutex);
  const SpaceRule* best = nullptr;
  for (const SpaceRule& rule : seam.spaces) {
    // The >= lets the later of two equally long prefixes win, so setting figures again for the
    // same folder replaces the earlier ones.
    if (HasPrefix(linux_path, rule.prefix) && (best == nullptr || rule.prefix.size() >= best->prefix.size())) {
      best = &rule;
    }
  }
  if (best == nullptr) return false;
  *figures = best->figures;
  return true;
}

}  // namespace fault_injection
