// Skrivo: a viewer for the Corvin agent's session transcripts.
#include "app/run.h"
#include "platform/memory.h"
#include "platform/panic.h"

int main(int argc, char** argv) {
  skrivo::platform::restart_with_heap_settings(argv);
  skrivo::platform::set_panic_hook(&skrivo::platform::panic_hook);
  skrivo::platform::install_fatal_handlers();
  try {
    skrivo::app::run(argc, argv);
  } catch (const skrivo::platform::Panic&) {
    return skrivo::platform::kPanicExitCode;  // the hook has reported it
  }
  return 0;
}
