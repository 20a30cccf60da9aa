/*
 * Hands the command line to runApp and returns its status.
 */
#include "app/actions.h"

int main(int argc, char** argv) {
    return runApp(argc, argv);
}
