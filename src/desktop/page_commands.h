// src/desktop/page_commands.h
//
// The bodies of the page's sixteen commands: each reads its arguments (in a
// fixed order, the first failure ending it), calls the session services and
// returns its reply as compact JSON text, or an error text. The dispatcher
// (desktop/dispatcher.h) decides where they run and sends the reply.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/command_args.h"
#include "desktop/command_env.h"
#include "desktop/desktop_app.h"
#include "util/result.h"

namespace skrivo::desktop {

using PageCommand = std::function<Result<std::string>(
    const CommandEnv& env, const std::shared_ptr<DesktopApp>& app, const CommandArgs& args)>;

// The body of the command `name`; empty for a name that is no command.
PageCommand page_command(std::string_view name);

}  // namespace skrivo::desktop
