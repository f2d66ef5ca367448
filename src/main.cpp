/*
 * Hands the arguments to vesk_main and returns its exit status.
 */
#include "vesk.h"

int main(int argc, char** argv) { return vesk_main(argc, argv); }
