/*
 * Process entry point; the result of run_engine() becomes the exit status.
 */
#include "app/entry.h"

int main(int argc, char** argv) { return captions::run_engine(argc, argv); }
