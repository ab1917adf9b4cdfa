/*
 * Leaves setup, the test run and cleanup to the shared runner.
 */
#include "support/JuceTestRun.h"

int main (int argc, char** argv)
{
    return JuceTestRun::runAll (argc, argv);
}
