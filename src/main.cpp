/*
 * Hands the command line to run; once that returns, exits with 0.
 */
#include "shell/startup.hpp"

int main(int argc, char** argv) {
    vexlo::shell::run(argc, argv);
}
