// tavro: command-line entry of the catchment model.
#include "core/modapuzr.h"

int main(int argc, char** argv) { return tavro::RunProgram(argc, argv); }
