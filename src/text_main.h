// The engine's command-line entry point.
#pragma once

#include <string>
#include <vector>

// Configures the engine from argv, retrieves every URL, prints the summary, releases
// everything. 0 when the last retrieval ended with RETRDONE, else 1. Some conditions end
// the process (see the failure table of the driver). May be called again in one process.
int text_main(int argc, char **argv);
// Handler of SIGHUP and SIGUSR1: moves log output into a "vorn-log" file. It only asks
// the log for the move; the next log call carries it out.
void redirect_output_signal(int sig);

// The first part of text_main, up to the retrieval: sets exec_name, runs initialize(),
// applies every option (and -e command) through setval, resolves verbose, checks the
// option conflicts. Returns the URL arguments; *append_log is 1 when -a asked for the log
// file to be appended to. Ends the program on -h, -V, -E and every option error.
std::vector<std::string> process_command_line(int argc, char **argv, int *append_log);
// Opens opt.outputdocument into the run's output document (run.h): "-" is the standard
// output stream; with alwaysrest an existing regular file is appended to, anything else is
// truncated; sets its continued and regular marks. A file that cannot be opened ends the
// program with status 1.
void open_output_document();

// One long option as tools that document or complete the command line see it: its name
// without the dashes, whether it takes an argument, its one-letter form (0 when it has
// none), and the configuration command and value it applies (command null for the
// options the driver acts on itself; value null when the option's argument is the value).
struct option_description {
  const char *name;
  bool takes_argument;
  char short_letter;
  const char *command;
  const char *value;
};
// Every long option, in the scanner's table order.
std::vector<option_description> describe_options();
// The letters that -n (--no) takes, each standing for one command and value.
struct no_letter_description {
  char letter;
  const char *command;
  const char *value;
};
std::vector<no_letter_description> describe_no_letters();
