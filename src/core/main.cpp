// tavro: command-line entry of the catchment model.
#include "core/modapuzr.h"
#include "core/rowloop.h"

int main(int argc, char** argv) {
  tavro::RestartWithThreadPolicy(argv);
  return tavro::RunProgram(argc, argv);
}
