// The engine's command-line entry point.
#pragma once

// Configures the engine from argv, retrieves every URL, prints the summary, releases
// everything. 0 when the last retrieval ended with RETRDONE, else 1. Some conditions end
// the process (see the failure table of the driver). May be called again in one process.
int text_main(int argc, char **argv);
// Handler of SIGHUP and SIGUSR1: moves log output into a "vorn-log" file.
void redirect_output_signal(int sig);
