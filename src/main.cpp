// Skrivo: a viewer for the Corvin agent's session transcripts.
#include "lib/panic.h"
#include "lib/run.h"
#include "platform/memory.h"

int main(int argc, char** argv) {
  skrivo::platform::restart_with_heap_settings(argv);
  skrivo::lib::set_panic_hook(&skrivo::lib::panic_hook);
  skrivo::lib::install_fatal_handlers();
  try {
    skrivo::lib::run(argc, argv);
  } catch (const skrivo::lib::Panic&) {
    return skrivo::lib::kPanicExitCode;  // the hook has reported it
  }
  return 0;
}
