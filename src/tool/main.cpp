// kpkprobe: answers positions of the covered endings; see --help.

#include "tool/run.h"

int main(int argc, char** argv) { return kpk::probe::run(argc, argv); }
