/*
 * Hands the whole run to pellivar::run, whose result becomes the exit status.
 */
#include "lib/run.hpp"

int main() { return pellivar::run(); }
