// src/platform/folders.h
//
// The user's known folders. The environment is read on every call, so tests
// can point HOME and XDG_CONFIG_HOME at temporary folders.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace skrivo::platform {

// $HOME, else the password-file entry of the current user; else the error
// "no home directory".
Result<std::filesystem::path> home_dir();

// $XDG_CONFIG_HOME when absolute, else $HOME/.config; else "no config directory".
Result<std::filesystem::path> config_dir();

}  // namespace skrivo::platform
