/*
 * Lists the installed WSL distributions as a JSON array and stores the chosen ones.
 */
#include "commands/wsl.h"

#include "platform/json.h"
#include "state/projects.h"

namespace skrivo::commands {

std::string list_wsl_distros() {
  std::string out = "[";
  for (const std::string& name : state::list_wsl_distros_output()) {
    if (out.size() > 1) out += ',';
    platform::append_json_string(&out, name);
  }
  out += ']';
  return out;
}

Result<std::string> set_wsl_distros(state::AppState& state, const std::vector<std::string>& distros) {
  auto guard = state.settings.lock();
  if (guard.poisoned()) return platform::poisoned_lock_error();
  // Stored normalized, so the saved settings and the returned view show the same list.
  guard->wsl_distros = state::normalize_distros(distros);
  if (Result<void> saved = state::save_settings(*guard); !saved) return Error{saved.error()};
  // Built under the same lock hold as the change and the save, so another change cannot come
  // between them.
  return state::write_settings_view_json(state::build_settings_view(*guard));
}

}  // namespace skrivo::commands
