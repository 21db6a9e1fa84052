// dorva: the system on the live machine.
#include "core/main_loop.hpp"
#include "host/dorva/live_machine.hpp"

int main(int argc, char** argv) {
  return host::run_live(argc, argv, &dorva::main);
}
